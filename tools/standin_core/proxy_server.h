#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class QTcpServer;
class QTcpSocket;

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

private:
    void _accept();

    QTcpServer* _server;
    bool _silent;
};

// One client connection of the proxy, from its request head to the close of
// both sides. Deletes itself when both sockets are closed.
class ProxySession : public QObject
{
    Q_OBJECT
public:
    explicit ProxySession(QTcpSocket* client, QObject* parent = nullptr);

private:
    enum class State { ReadingHead, Connecting, Relaying, Done };

    void _onClientData();
    void _startRequest(const QByteArray& head);
    void _onUpstreamConnected();
    void _onUpstreamError();
    void _pumpToUpstream();
    void _pumpToClient(bool drain);
    void _writeToClient(const QByteArray& data);
    void _onClientClosed();
    void _onUpstreamClosed();
    void _fail(int status, const QString& why);
    void _maybeFinish();

    QTcpSocket* _client;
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
