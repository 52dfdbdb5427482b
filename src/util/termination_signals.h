#pragma once

#include <QObject>

class QSocketNotifier;

// Turns a request to end the program from outside (SIGTERM, SIGINT) into a
// signal on the event loop, so that the program can disconnect before it
// ends. One per process. A second request while the program is still ending
// ends it at once, the default way. The handler leaves errno as it found it.
// On Windows, where a windowed program receives no such signals, it never
// fires.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

signals:
    void received();

private:
    QSocketNotifier *_notifier = nullptr;
};
