#pragma once

#include <QString>

#include <exception>
#include <string>

// The proxy core cannot be found, or does not come up. The message is meant
// for the user and is shown exactly as it stands.
class EngineUnavailableException : public std::exception
{
public:
    explicit EngineUnavailableException(QString message)
        : _message(std::move(message)), _utf8(_message.toStdString())
    {
    }

    const QString &message() const noexcept { return _message; }
    const char *what() const noexcept override { return _utf8.c_str(); }

private:
    QString _message;
    std::string _utf8;
};
