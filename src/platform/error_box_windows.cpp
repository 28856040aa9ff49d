#include "platform/error_box.h"
#include "platform/win32.h"

namespace tervold::platform {

bool show_error_box(std::string_view title, std::string_view text) {
  const std::wstring wide_title = win32::widen(title);
  const std::wstring wide_text = win32::widen(text);
  // No owner: the failure may come before any window of ours exists.
  return ::MessageBoxW(nullptr, wide_text.c_str(), wide_title.c_str(),
                       MB_OK | MB_ICONERROR | MB_SETFOREGROUND) != 0;
}

}  // namespace tervold::platform
