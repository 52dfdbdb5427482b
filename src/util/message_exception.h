#pragma once

#include <QString>

#include <exception>
#include <string>

// An error whose message is meant for the user and is shown exactly as it
// stands: its display text is its message.
class MessageException : public std::exception
{
public:
    explicit MessageException(QString message)
        : _message(std::move(message)), _utf8(_message.toStdString())
    {
    }

    const QString &message() const noexcept { return _message; }
    const char *what() const noexcept override { return _utf8.c_str(); }

private:
    QString _message;
    std::string _utf8;
};

// What a screen shows for a failure: the message of an error meant for the
// user, the standard text of any other.
inline QString displayText(const std::exception &error)
{
    if (const auto *shown = dynamic_cast<const MessageException *>(&error))
        return shown->message();
    return QString::fromUtf8(error.what());
}
