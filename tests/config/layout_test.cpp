#include "config/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tervold::config {
namespace {

using namespace std::string_literals;

TEST(LayoutName, OwnEntriesAsWindowsWouldOpenThem) {
  struct Case {
    std::string name;
    bool ours;
  };
  const std::vector<Case> table = {
      // Each entry as the program writes it.
      {"prestarter-config.json", true},
      {"Launcher.jar", true},
      {".launcher-etag", true},
      {".Launcher.jar.tmp", true},
      {".bootstrap.lock", true},
      {".launcher.lock", true},
      {"JRE-25", true},
      {"EBWebView", true},
      // In other cases: the same entries on Windows.
      {"PRESTARTER-CONFIG.JSON", true},
      {"launcher.JAR", true},
      {".LAUNCHER-ETAG", true},
      {".launcher.jar.tmp", true},
      {".Bootstrap.Lock", true},
      {".LAUNCHER.LOCK", true},
      {"ebwebview", true},
      {"jre-25", true},
      // Any feature version, with any digits.
      {"JRE-0", true},
      {"JRE-7", true},
      {"JRE-0025", true},
      {"JRE-4294967295", true},
      {"JRE-99999999999999999999", true},
      // Temporary launcher JARs, whoever wrote them.
      {".Launcher.jar.4242-0123456789abcdef.tmp", true},
      {".LAUNCHER.JAR.1-ffffffffffffffff.TMP", true},
      {".Launcher.jar.x.tmp", true},
      // Anything that may be a short (8.3) name: a '~' and a digit.
      {"LAUNCH~1.JAR", true},
      {"PRESTA~1.JSO", true},
      {"EBWEBV~1", true},
      {"JRE-25~1", true},
      {"LA1B2C~1.JAR", true},
      {"BELLSO~1.ZIP", true},
      {"a~0", true},
      // Windows drops trailing dots and spaces, and takes ":..." as a stream.
      {"Launcher.jar.", true},
      {"Launcher.jar . .", true},
      {"Launcher.jar:x", true},
      {"prestarter-config.json::$DATA", true},
      {"JRE-25:x", true},
      {"JRE-25.", true},
      // Neighbours that are not ours.
      {"Launcher.jar.tar.gz", false},
      {"Launcher.jar.tmp", false},
      {".Launcher.jar.tmpx", false},
      {".Launcher.jar.zip", false},
      {".Launcher.jar", false},
      {"bellsoft~jre.zip", false},
      {"jre~.zip", false},
      {"~", false},
      {"x~", false},
      {"Launcher", false},
      {"xLauncher.jar", false},
      {"Launcher.jarx", false},
      {"prestarter-config.json.zip", false},
      {"JRE-25.tar.gz", false},
      {"JRE-", false},
      {"JRE-2a", false},
      {"JRE--1", false},
      {"JRE-+25", false},
      {"JRE25", false},
      {"JRE-25x", false},
      {"xJRE-25", false},
      {"EBWebView2", false},
      {"bootstrap.lock", false},
      {"success-extracted-mark", false},
      {"bellsoft-jre25+37-linux-amd64-full.tar.gz", false},
      {":Launcher.jar", false},
      {"", false},
      {"\0Launcher.jar"s, false},
      // Letters outside ASCII are not folded into ASCII ones (U+0130, U+0131).
      {"prestarter-conf\xc4\xb0g.json", false},
      {"prestarter-conf\xc4\xb1g.json", false},
  };
  for (const auto& c : table) {
    EXPECT_EQ(is_layout_name(c.name), c.ours) << "'" << c.name << "'";
  }
}

}  // namespace
}  // namespace tervold::config
