#include "http/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tervold::http {
namespace {

TEST(FetchableUrl, OnlyAbsoluteWebUrls) {
  struct Case {
    std::string url;
    bool fetchable;
  };
  const Case cases[] = {
      {"https://api.example.test/v1/liberica/releases?os=linux", true},
      {"http://127.0.0.1:8080/x", true},
      {"HTTPS://example.test/", true},
      {"", false},
      {"not a url", false},
      {"/relative/path", false},
      {"ftp://example.test/file", false},
      {"file:///etc/passwd", false},
      {"http://[::1/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fetchable_url(c.url), c.fetchable) << c.url;
  }
}

TEST(RedirectTarget, ResolvesAndRefusesWhereItMust) {
  struct Case {
    std::string from;
    std::string location;
    std::optional<std::string> target;
  };
  const Case cases[] = {
      {"http://a.test/dir/file", "/other", "http://a.test/other"},
      {"http://a.test/dir/file", "next", "http://a.test/dir/next"},
      {"http://a.test/dir/file", "../up", "http://a.test/up"},
      {"http://a.test/dir/file", "?q=1", "http://a.test/dir/file?q=1"},
      {"https://a.test/x", "//cdn.test/y", "https://cdn.test/y"},
      {"https://a.test/x", "https://b.test:8443/y?z=1", "https://b.test:8443/y?z=1"},
      {"http://a.test/x", "https://b.test/y", "https://b.test/y"},
      {"http://a.test/x", "/with space", "http://a.test/with%20space"},
      // Nowhere we follow.
      {"https://a.test/x", "http://b.test/y", std::nullopt},
      {"https://a.test/x", "ftp://b.test/y", std::nullopt},
      {"http://a.test/x", "file:///etc/passwd", std::nullopt},
      {"http://a.test/x", "http://[::1/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.location);
    EXPECT_EQ(redirect_target(c.from, c.location), c.target);
  }
}

}  // namespace
}  // namespace tervold::http
