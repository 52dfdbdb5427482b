#pragma once

#include "util/message_exception.h"

#include <exception>

// The proxy core cannot be found, or does not come up.
class EngineUnavailableException : public MessageException
{
public:
    using MessageException::MessageException;
};

// A start given up because whoever asked for it no longer wants it: it was
// overtaken before the system proxy was switched. The engine is left stopped.
class EngineStartCancelled : public std::exception
{
public:
    const char *what() const noexcept override { return "the start was overtaken"; }
};
