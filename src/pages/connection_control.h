#pragma once

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

class AccountState;
class ApiClient;
class Connection;
class NodeChoice;
class Notices;

// The round button as the main screen runs it: connect (configuration
// download, then the program's connection started with it), disconnect, the
// alive check every few seconds while connected, and what a loss tells the
// user. The connection itself belongs to the program (Connection); this
// object holds what the screen shows of it: connecting, connected and the
// error line.
//
// Every connect, disconnect, detected loss and the leaving of the screen
// begins a new round. A step that finds a newer round after a wait has been
// overtaken and shows nothing more; the program's connection sees to it that
// it changes nothing either.
class ConnectionControl : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds ProxyTakenOverDuration{10};
    // How a connection that was up came to its end (ended()).
    static constexpr auto EndNormal = "normal";           // disconnected, signed out or quit
    static constexpr auto EndLost = "lost";               // the alive check failed
    static constexpr auto EndKicked = "kicked";           // ... another device took over
    static constexpr auto EndDeviceLimit = "device_limit"; // ... the account's devices are used up
    static constexpr auto EndOfService = "end_of_service"; // the end-of-service notice came with it

    ConnectionControl(ApiClient &client, Connection &connection, AccountState &account, NodeChoice &nodes,
                      Notices &notices, std::chrono::milliseconds alivePeriod, QObject *parent = nullptr);
    // Gone without being left (the screen let go while a step waits): the
    // connection is taken down.
    ~ConnectionControl() override;

    bool connecting() const { return _connecting; }
    bool connected() const { return _connected; }
    bool hasError() const { return _error.has_value(); }
    QString error() const { return _error.value_or(QString()); }

    // The round button: connects or disconnects. Ignored while a connect
    // attempt runs and once the screen is being left.
    void toggle();

    // The screen is being left (logout, the program's end): the alive check
    // stops, later steps show nothing, and the connection is taken down
    // when one is up or on its way. Done once it is fully down.
    QCoro::Task<> leave();

    // Points the system proxy at the core again, after another program (or
    // the user) changed it while connected.
    QCoro::Task<> reclaimSystemProxy();

signals:
    void changed();
    void errorChanged();
    // A connection that was up has ended, as told by `how` (one of the End
    // names). A loss is told at once, and again once its reason is known.
    void ended(const QString &how);

private:
    friend class MainPageStateTest;
    friend class MainPageViewTest;
    friend class TrayStateTest;

    QCoro::Task<> _toggle();
    QCoro::Task<> _connect();
    QCoro::Task<> _disconnect();
    QCoro::Task<> _checkAliveLoop();
    void _setConnecting(bool connecting);
    void _setConnected(bool connected);
    void _setError(std::optional<QString> error);
    // Said once a connection, with the action that undoes it.
    void _tellSystemProxyTakenOver();

    ApiClient &_client;
    Connection &_connection;
    AccountState &_account;
    NodeChoice &_nodes;
    Notices &_notices;
    std::chrono::milliseconds _alivePeriod;
    QTimer _aliveTimer;
    bool _connecting = false;
    bool _connected = false;
    std::optional<QString> _error;
    quint64 _round = 0;
    bool _leaving = false;
    bool _proxyChangeTold = false; // this connection's
    bool _endOfService = false; // the connection up now came with the end-of-service notice
    QElapsedTimer _connectedFor; // for the support log
};
