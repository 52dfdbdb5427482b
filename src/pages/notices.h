#pragma once

#include "pages/snack_bar.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

// What the main screen lays over itself: the service's announcement (over
// the whole window), the trial card across its top, and the snack bar above
// its bottom. Each goes away at its button, and the trial card and the snack
// bar by themselves once their time is up. Once the screen is being left,
// nothing more comes up.
class Notices : public QObject
{
    Q_OBJECT

public:
    // The snack bars of the connection stay until dismissed, in practice.
    static constexpr std::chrono::seconds ConnectionNoticeDuration{86400};

    explicit Notices(std::chrono::milliseconds trialDuration, QObject *parent = nullptr);

    bool announcementVisible() const { return _announcement.has_value(); }
    QString announcementText() const { return _announcement.value_or(QString()); }
    bool trialVisible() const { return _trial.has_value(); }
    QString trialText() const { return _trial.value_or(QString()); }
    bool snackBarVisible() const { return _snackBar.has_value(); }
    SnackBar snackBar() const { return _snackBar.value_or(SnackBar{}); }

    // Shown unless one is shown already.
    void showAnnouncement(const QString &text);
    void hideAnnouncement();
    // Shown unless one is shown already; goes by itself after its duration.
    void showTrial(const QString &text);
    void hideTrial();
    // Takes the place of the snack bar shown at once. `onAction`, when given,
    // is what its action does besides dismissing it.
    void showSnackBar(const QString &text, const QString &action, std::chrono::milliseconds duration,
                      std::function<void()> onAction = {});
    void dismissSnackBar();
    // The snack bar's action was pressed: it goes, and does what it says.
    void actOnSnackBar();
    // A notice about the connection (lost, taken over, end of service): a
    // snack bar that stays, also told through connectionNotice().
    void showConnectionNotice(const QString &text, const QString &action);

    // The screen is being left: everything shown goes, nothing comes up.
    void leave();

signals:
    void announcementChanged();
    void trialChanged();
    void snackBarChanged();
    // A notice about the connection was shown: the tray repeats it while the
    // window cannot be seen.
    void connectionNotice(const QString &text);

private:
    friend class MainPageStateTest;
    friend class MainPageViewTest;

    std::chrono::milliseconds _trialDuration;
    std::optional<QString> _announcement;
    std::optional<QString> _trial;
    QTimer _trialTimer; // running while the trial card is shown
    std::optional<SnackBar> _snackBar;
    std::function<void()> _snackBarAction;
    QTimer _snackBarTimer;
    bool _leaving = false;
};
