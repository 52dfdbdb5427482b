#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class QTcpServer;
class QTcpSocket;

// Bytes the proxy has carried since it started: up, from its clients towards
// the origins (request heads as sent on, bodies, tunnelled bytes); down, from
// the origins towards the clients. What the proxy says itself (its errors, a
// tunnel's "200 Connection established") is not carried and not counted.
struct TrafficCount
{
    quint64 up = 0;
    quint64 down = 0;
};

// The local HTTP proxy on 127.0.0.1. It takes absolute-form requests
// ("GET http://host/path HTTP/1.1"), sends them to the origin in origin form
// with "Connection: close" and relays the one response; and it opens CONNECT
// tunnels that relay bytes both ways. In silent mode it accepts connections
// and never answers.
class ProxyServer : public QObject
{
    Q_OBJECT
public:
    explicit ProxyServer(bool silent, QObject* parent = nullptr);

    bool listen(quint16 port);
    QString errorString() const;
    // What all its connections have carried so far.
    const TrafficCount& carried() const { return _carried; }

private:
    void _accept();

    QTcpServer* _server;
    bool _silent;
    TrafficCount _carried;
};

// One client connection of the proxy, from its request head to the close of
// both sides. Deletes itself when both sockets are closed.
class ProxySession : public QObject
{
    Q_OBJECT
public:
    // Counts what it carries into `carried`, which outlives it.
    ProxySession(QTcpSocket* client, TrafficCount& carried, QObject* parent = nullptr);

private:
    enum class State { ReadingHead, Connecting, Relaying, Done };

    void _onClientData();
    void _startRequest(const QByteArray& head);
    void _onUpstreamConnected();
    void _onUpstreamError();
    void _pumpToUpstream();
    void _pumpToClient(bool drain);
    void _writeToClient(const QByteArray& data);
    // Sends bytes of the client's on to the origin, and counts them.
    void _writeToUpstream(const QByteArray& data);
    void _onClientClosed();
    void _onUpstreamClosed();
    void _fail(int status, const QString& why);
    void _maybeFinish();

    QTcpSocket* _client;
    TrafficCount& _carried;
    QTcpSocket* _upstream = nullptr;
    State _state = State::ReadingHead;
    QByteArray _buffer;       // request head while it is incomplete
    QByteArray _toUpstream;   // sent as soon as the origin is connected
    QString _target;          // for the log
    bool _tunnel = false;
    bool _responseHeadDone = false;
    QByteArray _responseHead; // response head while it is incomplete
    qint64 _sentToClient = 0;
    bool _finished = false;
    QTimer _connectTimer;
};
