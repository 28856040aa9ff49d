#include <time.h>

#include "platform/clock.h"

namespace tervold::platform {

UtcTime utc_now() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return UtcTime{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

}  // namespace tervold::platform
