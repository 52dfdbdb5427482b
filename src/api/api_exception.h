#pragma once

#include "util/message_exception.h"

#include <stdexcept>

// The service refused a request, or could not be reached at all.
class ApiException : public MessageException
{
public:
    using MessageException::MessageException;
};

// No host of the service answered at all (no network yet, or every host
// down): worth another try later, unlike a refusal.
class ServiceUnreachable : public ApiException
{
public:
    using ApiException::ApiException;
};

// An answer that arrived but cannot be read: not UTF-8, not JSON, not an
// object, or a member of the wrong kind. Its text says which.
class ResponseFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
