/*
 * Gives no answer for any URL, without looking at it.
 */
#include "platform/system_proxy.h"

namespace tervold::platform {

std::optional<std::vector<std::string>> system_proxies_for(const std::string&) {
  return std::nullopt;
}

}  // namespace tervold::platform
