#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>

// One plain-HTTP GET sent through an HTTP proxy, on a connection of its own
// that lives for this request only: it waits for the response's head, never
// reads the body, and cuts the connection when it ends, whatever the outcome.
// Nothing ever goes to the URL's host directly.
class ProxyProbe
{
public:
    struct Limits {
        // To reach the proxy and hand it the request.
        std::chrono::milliseconds open;
        // From then on, for the whole head to come.
        std::chrono::milliseconds head;
    };

    struct Result {
        int status = 0; // 0 when no head came
        QString error;  // why not, when status is 0
    };

    static QCoro::Task<Result> get(QUrl url, QString proxyHost, quint16 proxyPort, Limits limits);
};
