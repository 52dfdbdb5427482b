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
