/*
 * Measures, splits, edits and rebuilds HTTP/1.x heads and builds short responses. A reader
 * collects bytes until headLength is no longer negative and passes exactly that many to parseHead;
 * serialize writes the result back with CRLF line ends, whatever the input used. Field names are
 * compared without regard to case but keep their spelling and order.
 */
#include "http_head.h"

QByteArray HttpHead::value(const QByteArray& name) const
{
    for (const auto& [fieldName, fieldValue] : fields) {
        // Null is kept for "no such field", so an empty value is returned as a non-null empty
        // array. has() depends on this: "X-A:" counts as present.
        if (fieldName.compare(name, Qt::CaseInsensitive) == 0)
            return fieldValue.isNull() ? QByteArray("") : fieldValue;
    }
    return {};
}

bool HttpHead::has(const QByteArray& name) const
{
    return !value(name).isNull();
}

void HttpHead::remove(const QByteArray& name)
{
    fields.removeIf([&](const auto& field) {
        return field.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

void HttpHead::append(const QByteArray& name, const QByteArray& value)
{
    fields.append({name, value});
}

QByteArray HttpHead::serialize() const
{
    QByteArray out = startLine + "\r\n";
    for (const auto& [name, value] : fields)
        out += name + ": " + value + "\r\n";
    out += "\r\n";
    return out;
}

// Looks at what follows each line feed. In "A\r\n\r\n" the first is at 2 and CR LF follows at 3,
// so the length is 5.
qsizetype headLength(const QByteArray& buffer)
{
    // The head ends at the first empty line: "\n\n" or "\n\r\n".
    qsizetype from = 0;
    while (true) {
        const qsizetype nl = buffer.indexOf('\n', from);
        if (nl < 0)
            return -1;
        const qsizetype next = nl + 1;
        if (next < buffer.size() && buffer.at(next) == '\n')
            return next + 1;
        if (next + 1 < buffer.size() && buffer.at(next) == '\r' && buffer.at(next + 1) == '\n')
            return next + 2;
        // The bytes after this line feed are not all here yet and could still form the empty line,
        // so the answer is "incomplete".
        if (next >= buffer.size() || (buffer.at(next) == '\r' && next + 1 >= buffer.size()))
            return -1;
        from = next;
    }
}

HttpHead parseHead(const QByteArray& head)
{
    HttpHead result;
    const QList<QByteArray> lines = head.split('\n');
    bool first = true;
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (first) {
            result.startLine = line;
            first = false;
            continue;
        }
        // The closing empty line and the piece after the last line feed end up here.
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        // A colon in first place leaves no name, so that line is dropped too. Only the first colon
        // splits: "Host: a:80" has the value "a:80".
        if (colon <= 0)
            continue;
        result.fields.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return result;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

QByteArray simpleResponse(int status, const QByteArray& contentType, const QByteArray& body)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    // A body passed with such a status is left out, so a /version status set to 204 answers with
    // the head alone.
    if (status < 200 || status == 204 || status == 304) {
        // These carry no body.
        out += "Connection: close\r\n\r\n";
        return out;
    }
    if (!contentType.isEmpty())
        out += "Content-Type: " + contentType + "\r\n";
    // Counts bytes, not characters, so the body must already be encoded.
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}
