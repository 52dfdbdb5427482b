/*
 * Holds three overlays, each an optional whose presence is its visibility, and signals a change
 * once the state is set. Expired timers end in the same methods as a dismissal by hand. After
 * leave() the show methods do nothing, as the flag is not reset here.
 */
#include "pages/notices.h"

Notices::Notices(std::chrono::milliseconds trialDuration, QObject *parent)
    : QObject(parent)
    , _trialDuration(trialDuration)
{
    for (QTimer *timer : {&_trialTimer, &_snackBarTimer}) {
        timer->setTimerType(Qt::PreciseTimer);
        timer->setSingleShot(true);
    }
    connect(&_trialTimer, &QTimer::timeout, this, &Notices::hideTrial);
    connect(&_snackBarTimer, &QTimer::timeout, this, &Notices::dismissSnackBar);
}

void Notices::showAnnouncement(const QString &text)
{
    if (_leaving || _announcement)
        return;
    _announcement = text;
    emit announcementChanged();
}

void Notices::hideAnnouncement()
{
    if (!_announcement)
        return;
    _announcement.reset();
    emit announcementChanged();
}

void Notices::showTrial(const QString &text)
{
    if (_leaving || _trial)
        return;
    _trial = text;
    emit trialChanged();
    _trialTimer.start(_trialDuration);
}

void Notices::hideTrial()
{
    _trialTimer.stop();
    if (!_trial)
        return;
    _trial.reset();
    emit trialChanged();
}

void Notices::showSnackBar(const QString &text, const QString &action, std::chrono::milliseconds duration,
                           std::function<void()> onAction)
{
    if (_leaving)
        return;
    _snackBar = SnackBar{text, action, duration};
    _snackBarAction = std::move(onAction);
    // Starting a running timer restarts it, so the time left of a replaced snack bar does not cut
    // this one short.
    _snackBarTimer.start(duration);
    emit snackBarChanged();
}

void Notices::dismissSnackBar()
{
    _snackBarTimer.stop();
    // Dropped without being run: a snack bar that expires or is dismissed does not act.
    _snackBarAction = nullptr;
    if (!_snackBar)
        return;
    _snackBar.reset();
    emit snackBarChanged();
}

void Notices::actOnSnackBar()
{
    // Taken out first because dismissSnackBar() clears it, and run last so that a snack bar the
    // action shows is not dismissed with the old one.
    const std::function<void()> action = std::move(_snackBarAction);
    dismissSnackBar();
    if (action)
        action();
}

void Notices::showConnectionNotice(const QString &text, const QString &action)
{
    if (_leaving)
        return;
    showSnackBar(text, action, ConnectionNoticeDuration);
    emit connectionNotice(text);
}

void Notices::leave()
{
    // Set before the signals below, so that a slot answering them cannot bring up anything new.
    _leaving = true;
    hideTrial();
    hideAnnouncement();
    dismissSnackBar();
}
