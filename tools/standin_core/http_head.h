#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// The head of an HTTP/1.x message: the start line and the header fields, in
// the order they came.
struct HttpHead
{
    QByteArray startLine;
    QList<QPair<QByteArray, QByteArray>> fields;

    // The value of the first field with this name (case-insensitive), or a
    // null array when there is none.
    QByteArray value(const QByteArray& name) const;
    bool has(const QByteArray& name) const;
    // Drops every field with this name (case-insensitive).
    void remove(const QByteArray& name);
    void append(const QByteArray& name, const QByteArray& value);
    // Start line, fields and the empty line that ends the head.
    QByteArray serialize() const;
};

// Largest head accepted from a peer.
inline constexpr qsizetype kMaxHeadSize = 64 * 1024;

// Length of the head at the start of buffer including its closing empty line,
// or -1 while the head is incomplete. Lines may end in CRLF or a bare LF.
qsizetype headLength(const QByteArray& buffer);

// Splits a complete head (as measured by headLength) into start line and
// fields. Lines without a colon are dropped.
HttpHead parseHead(const QByteArray& head);

// The standard reason phrase for a status code, or "Status" for an unknown one.
QByteArray reasonPhrase(int status);

// A complete response that closes the connection after its body.
QByteArray simpleResponse(int status, const QByteArray& contentType, const QByteArray& body);
