#pragma once

#include "platform/result.h"

namespace tervold::platform {

// The system's own text for an error code, then " (os error N)". This is the
// only place that turns an errno value into a message.
Error os_error(int code);

// os_error(errno), read at the moment of the call.
Error last_os_error();

}  // namespace tervold::platform
