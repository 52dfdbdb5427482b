#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>

// One snack bar of a screen: a short text floating above the bottom of the
// window with, at its right, the action that dismisses it (none when empty).
// It goes away by itself once `duration` has passed. A screen shows at most
// one; a new one takes the place of the one shown at once.
struct SnackBar {
    Q_GADGET
    QML_VALUE_TYPE(snackBar)
    QML_UNCREATABLE("The screens' state objects make their snack bars")
    Q_PROPERTY(QString text MEMBER text CONSTANT FINAL)
    Q_PROPERTY(QString action MEMBER action CONSTANT FINAL)
    Q_PROPERTY(int durationMs READ durationMs CONSTANT FINAL)

public:
    QString text;
    QString action;
    std::chrono::milliseconds duration{0};

    int durationMs() const { return int(duration.count()); }

    friend bool operator==(const SnackBar &, const SnackBar &) = default;
};
