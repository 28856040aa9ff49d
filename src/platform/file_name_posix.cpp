/*
 * Answers false for every name without looking at it.
 */
#include "platform/file_name.h"

namespace tervold::platform {

bool names_a_device(std::string_view) { return false; }

}  // namespace tervold::platform
