#include "window_channel.h"

#include <QWindow>

WindowChannel::WindowChannel(QObject *parent)
    : QObject(parent)
{
}

void WindowChannel::setWindow(QWindow *window)
{
    _window = window;
}

void WindowChannel::send(const QString &method)
{
    _handle(method);
}

void WindowChannel::_handle(const QString &method)
{
    if (!_window)
        return;
    if (method == QLatin1String("drag")) {
        // Called while the pointer is still pressed: the window system takes
        // over and moves the window until the button is released. Where it
        // cannot (no window manager), the window stays put.
        _window->startSystemMove();
    } else if (method == QLatin1String("minimize")) {
        _window->showMinimized();
    } else if (method == QLatin1String("close")) {
        _window->close();
    }
}
