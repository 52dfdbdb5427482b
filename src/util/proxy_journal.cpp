/*
 * Keeps up to three proxy values of one user in a small text file that is believed only when
 * whole. write() has encode() build a header, a user line, the values present and a closing
 * checksum line, then replaces the file by a rename; read() passes the bytes to decode(), which
 * gives nothing at all on a mismatch. Both take the name from currentUser(), so a journal written
 * for one user is not accepted for another. An empty path makes write() and read() report failure
 * and remove() do nothing.
 */
#include "util/proxy_journal.h"

#include "util/platform.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <array>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr auto Header = "brivane-proxy-journal 1\n";

// The result is stored in the journal, so a change here makes existing files unreadable.
quint64 fnv1a(QByteArrayView bytes)
{
    quint64 hash = 0xcbf29ce484222325ULL;
    for (const char byte : bytes) {
        // Without the cast a signed char of 0x80 or more would also flip the upper bits, and the
        // sum would depend on the platform.
        hash ^= quint8(byte);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Keeps a value on one line, so that it cannot begin an entry of its own; the backslash is doubled
// to tell a written "\n" from a real line break.
QByteArray escaped(const QString &value)
{
    QByteArray out;
    for (const char c : value.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::optional<QString> unescaped(QByteArrayView text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return std::nullopt;
        switch (text[i]) {
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: return std::nullopt;
        }
    }
    // Reports invalid UTF-8, which QString::fromUtf8() would silently replace.
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString value = decoder(out);
    if (decoder.hasError())
        return std::nullopt;
    return value;
}

// The names in the order they are written.
const std::array<const char *, 3> Names{"ProxyEnable", "ProxyServer", "ProxyOverride"};

// The index follows the order of Names. The reference lets decode() assign through it, which is
// why encode() works on a copy.
std::optional<QString> &slot(ProxyValues &values, int index)
{
    return index == 0 ? values.enable : index == 1 ? values.server : values.override;
}

#ifndef Q_OS_WIN
// Makes a rename in the folder last across a power cut.
void syncFolder(const QString &file)
{
    const int fd = ::open(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
#endif

} // namespace

ProxyJournal::ProxyJournal(QString path)
    : _path(std::move(path))
{
}

QString ProxyJournal::defaultPath()
{
    try {
        return platform::filePath(platform::applicationSupportFolder(), QStringLiteral("proxy-journal"));
    } catch (const std::exception &) {
        return {};
    }
}

QString ProxyJournal::currentUser()
{
#ifdef Q_OS_WIN
    wchar_t name[257];
    DWORD size = 257;
    if (!GetUserNameW(name, &size) || size == 0)
        return {};
    // The size counts the closing null: "anna" gives 5, of which 4 characters are kept.
    return QString::fromWCharArray(name, int(size) - 1);
#else
    const passwd *entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
#endif
}

QByteArray ProxyJournal::encode(const ProxyValues &values, const QString &user)
{
    QByteArray content = Header;
    content += "user=" + escaped(user) + '\n';
    ProxyValues copy = values;
    for (int i = 0; i < int(Names.size()); ++i) {
        // An absent value gets no line, an empty one gets "ProxyServer=", so decode() can tell
        // them apart.
        if (const std::optional<QString> &value = slot(copy, i))
            content += QByteArray(Names[std::size_t(i)]) + '=' + escaped(*value) + '\n';
    }
    // The sum is taken before this line is appended, and padded to 16 digits because decode()
    // compares it as text.
    content += "sum=" + QByteArray::number(fnv1a(content), 16).rightJustified(16, '0') + '\n';
    return content;
}

std::optional<ProxyValues> ProxyJournal::decode(const QByteArray &content, const QString &user)
{
    if (content.size() > MaxSize || !content.startsWith(Header) || !content.endsWith('\n'))
        return std::nullopt;
    // The sum line is the last; it covers everything before it.
    const qsizetype sumAt = content.lastIndexOf("\nsum=", content.size() - 2);
    if (sumAt < 0)
        return std::nullopt;
    // Skips the 5 bytes of "\nsum=" and drops the final line break: with 100 bytes and sumAt 78,
    // 16 digits remain.
    const QByteArray sum = content.mid(sumAt + 5, content.size() - sumAt - 6);
    const QByteArray expected = QByteArray::number(fnv1a(QByteArrayView(content).first(sumAt + 1)), 16)
                                    .rightJustified(16, '0');
    if (sum != expected)
        return std::nullopt;

    const QList<QByteArray> lines = content.first(sumAt).split('\n');
    // The header, then "user=", then the values in their order.
    if (lines.size() < 2 || !lines[1].startsWith("user="))
        return std::nullopt;
    const std::optional<QString> writer = unescaped(QByteArrayView(lines[1]).sliced(5));
    // An empty name is refused even if both are empty, since currentUser() returns that when it
    // fails.
    if (!writer || writer->isEmpty() || *writer != user)
        return std::nullopt;
    ProxyValues values;
    int next = 0;
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            return std::nullopt;
        const QByteArray name = line.first(eq);
        // The search starts after the last name found, so gaps pass but repeats do not: after
        // ProxyEnable and ProxyOverride, next is 3 and a ProxyServer line is refused.
        int index = next;
        while (index < int(Names.size()) && name != Names[std::size_t(index)])
            ++index;
        if (index == int(Names.size()))
            return std::nullopt; // unknown, repeated or out of order
        const QByteArrayView raw = QByteArrayView(line).sliced(eq + 1);
        if (raw.contains('\r') || raw.contains('\0'))
            return std::nullopt;
        const std::optional<QString> value = unescaped(raw);
        if (!value)
            return std::nullopt;
        // ProxyEnable is a number, or empty for none.
        if (index == 0 && !value->isEmpty()) {
            bool number = false;
            value->toUInt(&number);
            // toUInt() checks the range; the digit test also refuses signs and spaces.
            if (!number || !std::all_of(value->begin(), value->end(), [](QChar c) { return c.isDigit(); }))
                return std::nullopt;
        }
        slot(values, index) = *value;
        next = index + 1;
    }
    return values;
}

bool ProxyJournal::write(const ProxyValues &values) const
{
    if (_path.isEmpty())
        return false;
    // Until commit() succeeds, an earlier journal stays as it was.
    QSaveFile file(_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray content = encode(values, currentUser());
    // QSaveFile puts the content on disk before it renames the file over.
    if (file.write(content) != content.size() || !file.commit())
        return false;
#ifndef Q_OS_WIN
    syncFolder(_path);
#endif
    return true;
}

std::optional<ProxyValues> ProxyJournal::read() const
{
    if (_path.isEmpty())
        return std::nullopt;
#ifndef Q_OS_WIN
    // Only a plain file of this user's own.
    struct stat status {};
    // lstat() does not follow a symbolic link, so a link fails the regular-file test.
    if (::lstat(QFile::encodeName(_path).constData(), &status) != 0 || !S_ISREG(status.st_mode)
        || status.st_uid != ::geteuid() || status.st_size > MaxSize)
        return std::nullopt;
#endif
    QFile file(_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // One byte over the limit is enough for decode() to refuse a file that is too large, without
    // reading it all.
    const QByteArray content = file.read(MaxSize + 1);
    return decode(content, currentUser());
}

void ProxyJournal::remove() const
{
    if (!_path.isEmpty() && QFile::remove(_path)) {
#ifndef Q_OS_WIN
        // Without this, a removed journal could be back after a power cut.
        syncFolder(_path);
#endif
    }
}
