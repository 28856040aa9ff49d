// The window's size and place for a monitor of a given scale, and its styles,
// as functions: the window tests read the same back from a real window at the
// scales Wine can be given.

#include "shell/webview2/window.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "shell/webview2/runtime.h"

namespace tervold::shell::wv2 {
namespace {

TEST(Placement, LogicalSizeTimesTheMonitorsScaleCentredInItsWorkArea) {
  struct Case {
    UINT dpi;
    RECT work;
    bool centred;
    Placement expected;
  };
  const Case cases[] = {
      {96, {0, 0, 1920, 1040}, true, {704, 370, 512, 300}},     // 100 %
      {120, {0, 0, 1920, 1040}, true, {640, 332, 640, 375}},    // 125 %
      {144, {0, 0, 1920, 1040}, true, {576, 295, 768, 450}},    // 150 %
      {168, {0, 0, 2560, 1400}, true, {832, 437, 896, 525}},    // 175 %
      {192, {0, 0, 3840, 2120}, true, {1408, 760, 1024, 600}},  // 200 %
      {144, {0, 0, 1280, 1024}, true, {256, 287, 768, 450}},
      // A second monitor left of and above the primary one; a taskbar on top.
      {96, {-1920, -200, 0, 880}, true, {-1216, 190, 512, 300}},
      {96, {0, 40, 1920, 1080}, true, {704, 410, 512, 300}},
      // Odd spare pixels go right and below.
      {96, {0, 0, 1025, 601}, true, {256, 150, 512, 300}},
      // Larger than the work area: its top left stays on the monitor.
      {192, {100, 50, 900, 600}, true, {100, 50, 1024, 600}},
      {96, {10, 20, 1930, 1100}, false, {10, 20, 512, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "dpi " << c.dpi << " work " << c.work.left << ","
                                      << c.work.top << "," << c.work.right << "," << c.work.bottom);
    auto p = placement_for(512, 300, c.dpi, c.work, c.centred);
    EXPECT_EQ(p.x, c.expected.x);
    EXPECT_EQ(p.y, c.expected.y);
    EXPECT_EQ(p.width, c.expected.width);
    EXPECT_EQ(p.height, c.expected.height);
  }
}

TEST(WindowStyle, FramelessFixedPopupWithTaskbarButton) {
  tervold_window_config c{};
  c.decorated = 0;
  c.resizable = 0;
  c.skip_taskbar = 0;
  const DWORD style = window_style(c);
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);  // the taskbar button minimizes it
  EXPECT_TRUE(style & WS_SYSMENU);      // Alt+Space and the taskbar's menu close it
  EXPECT_EQ(style & (WS_CAPTION | WS_THICKFRAME | WS_MAXIMIZEBOX | WS_BORDER | WS_DLGFRAME), 0u);
  const DWORD ex = window_ex_style(c);
  EXPECT_TRUE(ex & WS_EX_APPWINDOW);
  EXPECT_EQ(ex & (WS_EX_TOOLWINDOW | WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE |
                  WS_EX_STATICEDGE | WS_EX_TOPMOST),
            0u);

  c.resizable = 1;
  c.skip_taskbar = 1;
  EXPECT_TRUE(window_style(c) & WS_THICKFRAME);
  EXPECT_TRUE(window_ex_style(c) & WS_EX_TOOLWINDOW);
  EXPECT_FALSE(window_ex_style(c) & WS_EX_APPWINDOW);
}

// The installed runtime's version is its folder's name: four numbers, or
// nothing that counts.
TEST(RuntimeVersion, TheFolderNameAsFourNumbers) {
  struct Case {
    const wchar_t* folder;
    std::optional<std::vector<int>> expected;
  };
  const Case cases[] = {
      {L"C:\\EdgeWebView\\Application\\120.0.2210.91", std::vector<int>{120, 0, 2210, 91}},
      {L"C:\\EdgeWebView\\Application\\86.0.616.0", std::vector<int>{86, 0, 616, 0}},
      {L"C:\\EdgeWebView\\Application\\120.0.2210.91\\", std::vector<int>{120, 0, 2210, 91}},
      {L"C:\\EdgeWebView\\Application\\current", std::nullopt},
      {L"C:\\EdgeWebView\\Application\\120.0.2210", std::nullopt},
      {L"C:\\EdgeWebView\\Application\\120.0.2210.91.1", std::nullopt},
      {L"C:\\EdgeWebView\\Application\\120.0.2210.x", std::nullopt},
      {L"C:\\EdgeWebView\\Application\\120..2210.91", std::nullopt},
      {L"C:\\EdgeWebView\\Application\\-1.0.2210.91", std::nullopt},
      {L"C:\\EdgeWebView\\Application\\1234567890.0.0.0", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runtime_version(c.folder), c.expected) << narrow(c.folder);
  }
}

// A failure's line names what failed, and the system's reason only when the
// system gave one: a code of 0 must not read as "success".
TEST(Win32Failure, NamesWhatFailedAndTheReasonOnlyWhenThereIsOne) {
  EXPECT_EQ(win32_failure("cannot create the window", ERROR_SUCCESS), "cannot create the window");
  const std::string denied = win32_failure("cannot create the window", ERROR_ACCESS_DENIED);
  EXPECT_EQ(denied.rfind("cannot create the window: ", 0), 0u) << denied;
  EXPECT_NE(denied.find("0x80070005"), std::string::npos) << denied;
}

}  // namespace
}  // namespace tervold::shell::wv2
