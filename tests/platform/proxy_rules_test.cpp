#include "platform/proxy_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tervold::platform {
namespace {

// A proxy script's answer as the system hands it on becomes the ways to try,
// in order, DIRECT included: "PROXY corp:8080; DIRECT" must leave a way that
// works away from the company.
TEST(ProxiesFromScriptAnswer, EveryWayInOrderDirectIncluded) {
  struct Case {
    const char* answer;
    std::vector<std::string> ways;
  } cases[] = {
      {"PROXY corp:8080; DIRECT", {"http://corp:8080", ""}},
      {"corp:8080;backup:3128", {"http://corp:8080", "http://backup:3128"}},
      {"DIRECT", {""}},
      {"direct", {""}},
      {"PROXY a:1; PROXY b:2; DIRECT; DIRECT", {"http://a:1", "http://b:2", ""}},
      {"HTTPS secure:443; SOCKS s:1080; SOCKS5 t:1081",
       {"https://secure:443", "socks4://s:1080", "socks5://t:1081"}},
      {"socks5://x:1 a:1", {"socks5://x:1", "http://a:1"}},
      {"  PROXY\tcorp:8080 ;  ", {"http://corp:8080"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(proxies_from_script_answer(c.answer), c.ways);
  }
}

}  // namespace
}  // namespace tervold::platform
