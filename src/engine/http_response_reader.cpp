/*
 * Turns a response that arrives in arbitrary pieces into body bytes, keeping all progress in
 * members so that a piece may break off anywhere. Bytes gather in _head until the blank line; then
 * the head settles the status and the coding, and whatever followed it goes straight on as body.
 * From there each call is dispatched on the coding, with _left counting down the body or the
 * current chunk. Done is not remembered, so the caller has to stop feeding the reader once it is
 * returned.
 */
#include "engine/http_response_reader.h"

#include <QList>

#include <algorithm>

HttpResponseReader::State HttpResponseReader::take(QByteArrayView data, QByteArray &body)
{
    if (!_inHead)
        return _takeBody(data, body);
    _head += data;
    const qsizetype end = _head.indexOf("\r\n\r\n");
    if (end < 0)
        return _head.size() > MaxHeadLength ? State::Done : State::Going;
    if (!_readHead(QByteArrayView(_head).first(end)))
        return State::Done;
    _inHead = false;
    const QByteArray rest = _head.mid(end + 4);
    _head.clear();
    // Called even when nothing follows the head: a Content-Length of 0 is then Done in this same
    // call.
    return _takeBody(rest, body);
}

bool HttpResponseReader::_readHead(QByteArrayView head)
{
    const QList<QByteArray> lines = head.toByteArray().split('\n');
    const QList<QByteArray> status = lines.first().trimmed().split(' ');
    if (status.size() < 2 || !status[0].startsWith("HTTP/1.") || status[1].size() != 3)
        return false;
    bool number = false;
    const int code = status[1].toInt(&number);
    if (!number || code < 100)
        return false;
    // Stored before the 200 check, so status() can still tell a 404, say, after the response is
    // given up.
    _status = code;
    if (code != 200)
        return false;
    _coding = Coding::UntilClose;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed().toLower();
        if (name == "transfer-encoding") {
            if (!value.endsWith("chunked"))
                return false; // no other coding was asked for
            _coding = Coding::Chunked; // over any length
            // Drops a length from an earlier Content-Length, which _takeChunks would otherwise
            // take for a chunk already under way.
            _left = 0;
        } else if (name == "content-length" && _coding != Coding::Chunked) {
            bool number = false;
            _left = value.toLongLong(&number);
            if (!number || _left < 0)
                return false;
            _coding = Coding::Length;
        }
    }
    return true;
}

HttpResponseReader::State HttpResponseReader::_takeBody(QByteArrayView data, QByteArray &body)
{
    switch (_coding) {
    case Coding::UntilClose:
        body += data;
        return State::Going;
    case Coding::Length: {
        const qint64 taken = std::min<qint64>(_left, data.size());
        body += data.first(taken);
        _left -= taken;
        return _left == 0 ? State::Done : State::Going;
    }
    case Coding::Chunked:
        return _takeChunks(data, body);
    }
    return State::Done;
}

// A chunk is its size in hexadecimal (and extensions after ';') on a line,
// that many bytes and a line break; a size of 0 ends the body.
HttpResponseReader::State HttpResponseReader::_takeChunks(QByteArrayView data, QByteArray &body)
{
    while (!data.isEmpty()) {
        if (_left > 0) {
            const qint64 taken = std::min<qint64>(_left, data.size());
            body += data.first(taken);
            data = data.sliced(taken);
            _left -= taken;
            if (_left == 0)
                _chunkEnd = 2;
            continue;
        }
        if (_chunkEnd > 0) {
            const qint64 taken = std::min<qint64>(_chunkEnd, data.size());
            // The line break may be split between calls: with 1 byte still to come, last(1) leaves
            // just "\n" to match.
            if (!QByteArrayView("\r\n").last(_chunkEnd).startsWith(data.first(taken)))
                return State::Done;
            data = data.sliced(taken);
            _chunkEnd -= taken;
            continue;
        }
        const qsizetype lineEnd = data.indexOf('\n');
        // A size line cut off by the end of the data is kept here and completed by the next call.
        _sizeLine += data.first(lineEnd < 0 ? data.size() : lineEnd);
        if (_sizeLine.size() > MaxChunkLineLength)
            return State::Done;
        if (lineEnd < 0)
            return State::Going;
        data = data.sliced(lineEnd + 1);
        QByteArray size = _sizeLine.trimmed();
        _sizeLine.clear();
        // "1a;x" is cut to "1a", a chunk of 26 bytes.
        if (const qsizetype extension = size.indexOf(';'); extension >= 0)
            size = size.left(extension).trimmed();
        bool number = false;
        _left = size.toLongLong(&number, 16);
        // toLongLong takes a leading sign, which a chunk size may not have; "-0" would pass the
        // range check alone.
        if (!number || _left < 0 || size.startsWith('-') || size.startsWith('+'))
            return State::Done;
        if (_left == 0)
            return State::Done; // the last chunk
    }
    return State::Going;
}
