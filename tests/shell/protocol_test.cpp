#include "shell/protocol.h"

#include <gtest/gtest.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tervold::shell {
namespace {

using nlohmann::json;

struct MessageCase {
  const char* text;
  bool valid;
  const char* reason_part;  // for invalid ones
  std::optional<std::uint64_t> id;
};

TEST(ParseMessage, TableOfCases) {
  const MessageCase cases[] = {
      {R"({"id":1,"kind":"invoke","name":"start_download","args":{},"nonce":"n"})", true, "", 1},
      {R"({"id":2,"kind":"invoke","name":"close_app","nonce":"n"})", true, "", 2},
      {R"({"id":3,"kind":"invoke","name":"x","args":null,"nonce":"n"})", true, "", 3},
      {R"({"id":4,"kind":"listen","name":"done","nonce":"n"})", true, "", 4},
      {R"({"id":5,"kind":"minimize","nonce":"n"})", true, "", 5},
      {R"({"id":6,"kind":"startDragging"})", true, "", 6},
      {R"({"id":7,"kind":"toggleMaximize"})", true, "", 7},
      {R"({"id":15,"kind":"painted","nonce":"n"})", true, "", 15},
      {R"({"id":9007199254740991,"kind":"minimize"})", true, "", 9007199254740991u},
      {"not json", false, "not JSON", std::nullopt},
      {"[1,2]", false, "not an object", std::nullopt},
      {R"({"kind":"invoke","name":"x"})", false, "no valid id", std::nullopt},
      {R"({"id":-1,"kind":"invoke","name":"x"})", false, "no valid id", std::nullopt},
      {R"({"id":1.5,"kind":"invoke","name":"x"})", false, "no valid id", std::nullopt},
      {R"({"id":"1","kind":"invoke","name":"x"})", false, "no valid id", std::nullopt},
      {R"({"id":9007199254740992,"kind":"minimize"})", false, "no valid id", std::nullopt},
      {R"({"id":8,"name":"x"})", false, "no kind", 8},
      {R"({"id":9,"kind":"close"})", false, "unknown request", 9},
      {R"({"id":10,"kind":"invoke"})", false, "no name", 10},
      {R"({"id":11,"kind":"invoke","name":7})", false, "no name", 11},
      {R"({"id":12,"kind":"listen"})", false, "no name", 12},
      {R"({"id":13,"kind":"invoke","name":"x","args":5})", false, "not an object", 13},
      {R"({"id":14,"kind":"invoke","name":"x","args":[1]})", false, "not an object", 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_message(c.text);
    ASSERT_EQ(parsed.message.has_value(), c.valid) << parsed.failure.reason;
    if (c.valid) {
      EXPECT_EQ(parsed.message->id, *c.id);
    } else {
      EXPECT_NE(parsed.failure.reason.find(c.reason_part), std::string::npos)
          << parsed.failure.reason;
      EXPECT_EQ(parsed.failure.id, c.id);
    }
  }
}

TEST(ParseMessage, KeepsNameBytesArgsAndNonce) {
  auto parsed = parse_message(
      R"({"id":1,"kind":"invoke","name":"start_download\u0000x","args":{"a":[1,"b"]},"nonce":"abc"})");
  ASSERT_TRUE(parsed.message);
  EXPECT_EQ(parsed.message->kind, MessageKind::kInvoke);
  EXPECT_EQ(parsed.message->name, std::string("start_download\0x", 16));
  EXPECT_EQ(parsed.message->args_json, R"({"a":[1,"b"]})");
  EXPECT_EQ(parsed.message->nonce, "abc");
  EXPECT_EQ(parse_message(R"({"id":1,"kind":"invoke","name":"x"})").message->args_json, "{}");
}

// The origin and look-alikes of it, spelled from kOrigin: each backend has
// its own ("tervold://localhost" on Linux, "http://tervold.localhost" on
// Windows).
std::string at_origin(std::string_view rest) { return std::string(kOrigin) + std::string(rest); }

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

TEST(EmbeddedUri, OnlyTheEmbeddedOrigin) {
  const std::string host_part(kOrigin.substr(kOrigin.find("//") + 2));
  const std::pair<std::string, bool> cases[] = {
      {at_origin("/index.html"), true},
      {at_origin("/"), true},
      {at_origin(""), true},
      {upper(kOrigin) + "/index.html", true},
      {at_origin("/a?b#c"), true},
      {at_origin(".evil/"), false},
      {at_origin("evil/"), false},
      {at_origin(":8080/"), false},
      {at_origin("@evil/"), false},
      {std::string(kScheme) + "://evil/" + host_part + "/", false},
      {"http://localhost/index.html", false},
      {"https://" + at_origin("/"), false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [uri, embedded] : cases) EXPECT_EQ(is_embedded_uri(uri), embedded) << uri;
}

TEST(DecideNavigation, TableOfCases) {
  const std::vector<std::string> schemes = {"http", "https", "mailto", "tel"};
  using V = NavigationVerdict;
  struct Case {
    NavigationRequest request;
    V verdict;
  };
  const Case cases[] = {
      {{at_origin("/index.html"), false, false, 0, false}, V::kAllow},
      {{at_origin("/other.html"), false, true, 1, true}, V::kAllow},
      {{at_origin("/index.html"), true, true, 1, false}, V::kRefuse},
      {{"about:blank", false, false, 0, false}, V::kAllow},
      {{"about:srcdoc", false, false, 0, false}, V::kAllow},
      {{"about:blank", true, false, 0, false}, V::kRefuse},
      // A link meant for elsewhere, clicked with the primary button.
      {{"https://example.com/", true, true, 1, false}, V::kOpenOutside},
      {{"http://example.com/", false, true, 1, true}, V::kOpenOutside},
      {{"HTTPS://example.com/", true, true, 1, false}, V::kOpenOutside},
      {{"mailto:a@example.com", true, true, 1, false}, V::kOpenOutside},
      {{"tel:+123", false, true, 1, true}, V::kOpenOutside},
      // Everything else leaves nothing.
      {{"https://example.com/", false, true, 1, false}, V::kRefuse},   // plain click
      {{"https://example.com/", true, true, 2, false}, V::kRefuse},    // middle button
      {{"https://example.com/", true, false, 0, false}, V::kRefuse},   // window.open
      {{"https://example.com/", false, false, 0, false}, V::kRefuse},  // script navigation
      {{"file:///etc/passwd", true, true, 1, false}, V::kRefuse},
      {{"javascript:alert(1)", true, true, 1, false}, V::kRefuse},
      {{"data:text/html,hi", true, true, 1, true}, V::kRefuse},
      {{"ftp://example.com/", true, true, 1, false}, V::kRefuse},
      {{"no-scheme", true, true, 1, false}, V::kRefuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.uri + (c.request.new_window ? " new window" : ""));
    EXPECT_EQ(decide_navigation(c.request, schemes), c.verdict);
  }
  // Without granted schemes nothing opens outside.
  EXPECT_EQ(decide_navigation({"https://example.com/", true, true, 1, false}, {}), V::kRefuse);
}

TEST(SplitSchemes, TrimsLowersAndSkipsEmpty) {
  EXPECT_EQ(split_schemes("http, HTTPS,,mailto ,tel"),
            (std::vector<std::string>{"http", "https", "mailto", "tel"}));
  EXPECT_TRUE(split_schemes("").empty());
}

// The batch is a call with a JSON array: whatever the text of events and
// reasons, it parses back to exactly what was put in, in order.
TEST(BatchScript, ItemsRoundTripInOrder) {
  const std::string nasty = "quote\" back\\slash </script> \u2028 line\nbreak ]); alert(1); //";
  std::vector<std::string> items = {
      event_item("extract-progress", R"({"processed":1,"total":2})"),
      reply_value_item(7, "null"),
      reply_error_item(8, nasty),
      event_item(nasty, "\"payload\""),
      reply_value_item(9, R"({"nested":[1,{"a":null}]})"),
  };
  auto script = batch_script(items);
  const std::string prefix = "window.__tervold_deliver(";
  ASSERT_EQ(script.rfind(prefix, 0), 0u);
  ASSERT_EQ(script.substr(script.size() - 2), ");");
  auto array = json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
  ASSERT_EQ(array.size(), 5u);
  EXPECT_EQ(array[0],
            json::parse(R"({"event":"extract-progress","payload":{"processed":1,"total":2}})"));
  EXPECT_EQ(array[1], json::parse(R"({"id":7,"ok":true,"value":null})"));
  EXPECT_EQ(array[2]["error"], nasty);
  EXPECT_EQ(array[2]["ok"], false);
  EXPECT_EQ(array[3]["event"], nasty);
  EXPECT_EQ(array[3]["payload"], "payload");
  EXPECT_EQ(array[4]["value"]["nested"][1]["a"], nullptr);
  EXPECT_EQ(batch_script({}), "window.__tervold_deliver([]);");
}

TEST(IsJson, OnlyWholeValues) {
  for (const char* ok : {"null", "0", "\"s\"", "{\"a\":1}", "[1,2]", " true "}) {
    EXPECT_TRUE(is_json(ok)) << ok;
  }
  for (const char* bad :
       {"", "{", "1,2", "null; alert(1)", "undefined", "'s'", "{a:1}", "[1]]", "\"\xff\""}) {
    EXPECT_FALSE(is_json(bad)) << bad;
  }
}

// The template names no backend's channel: each fills in its own.
TEST(BridgeScript, CarriesTheNonceAndTheChannelOnce) {
  const std::pair<const char*, const char*> channels[] = {
      {"webkit.messageHandlers.tervold", "chrome"},
      {"chrome.webview", "webkit"},
  };
  for (const auto& [channel, other] : channels) {
    SCOPED_TRACE(channel);
    auto script = bridge_script("0123abcd", channel);
    EXPECT_NE(script.find("'0123abcd'"), std::string::npos);
    EXPECT_NE(script.find("'" + std::string(channel) + "'"), std::string::npos);
    EXPECT_EQ(script.find(other), std::string::npos);
    EXPECT_EQ(script.find("@NONCE@"), std::string::npos);
    EXPECT_EQ(script.find("@CHANNEL@"), std::string::npos);
    EXPECT_NE(script.find("__TERVOLD_BRIDGE__"), std::string::npos);
    EXPECT_NE(script.find("data-tervold-drag-region"), std::string::npos);
  }
}

}  // namespace
}  // namespace tervold::shell
