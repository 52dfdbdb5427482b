#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

// The service refused a request, or could not be reached at all. The message
// is meant for the user and is shown exactly as it stands.
class ApiException : public std::exception
{
public:
    explicit ApiException(QString message)
        : _message(std::move(message)), _utf8(_message.toStdString())
    {
    }

    const QString &message() const noexcept { return _message; }
    const char *what() const noexcept override { return _utf8.c_str(); }

private:
    QString _message;
    std::string _utf8;
};

// An answer that arrived but cannot be read: not UTF-8, not JSON, not an
// object, or a member of the wrong kind. Its text says which.
class ResponseFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
