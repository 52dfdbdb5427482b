#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Reads an HTTP/1.1 response as its bytes come: the head, then the body,
// chunked, of a given length or up to the close, handing on the body's
// bytes as they come. Only a 200 has a body to read; anything else, a head
// or a chunk size line too long, a chunk size that is no number or a chunk
// without its closing line break ends the response.
class HttpResponseReader
{
public:
    enum class State {
        Going, // more may come
        Done,  // the response is over: its body ended, or it is not a 200 to read
    };

    // A head the core's (some 150 bytes) fits many times over.
    static constexpr qsizetype MaxHeadLength = 16 * 1024;
    // A chunk's size line: its hexadecimal size and any extensions.
    static constexpr qsizetype MaxChunkLineLength = 256;

    // Takes the bytes that came; the body's among them are added to `body`.
    State take(QByteArrayView data, QByteArray &body);

    // The status code once the whole head has come; 0 before, and for a head
    // whose status line is no HTTP/1.x status.
    int status() const { return _status; }

private:
    enum class Coding { Chunked, Length, UntilClose };

    // True for a 200 whose body can be read.
    bool _readHead(QByteArrayView head);
    State _takeBody(QByteArrayView data, QByteArray &body);
    State _takeChunks(QByteArrayView data, QByteArray &body);

    bool _inHead = true;
    int _status = 0;
    QByteArray _head;
    Coding _coding = Coding::UntilClose;
    qint64 _left = 0;     // of the body, or of the chunk under way
    qint64 _chunkEnd = 0; // bytes of a chunk's closing line break still to come
    QByteArray _sizeLine; // a chunk's size line while incomplete
};
