#pragma once

#include "util/message_exception.h"

// The proxy core cannot be found, or does not come up.
class EngineUnavailableException : public MessageException
{
public:
    using MessageException::MessageException;
};
