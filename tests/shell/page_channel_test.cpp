#include "shell/page_channel.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/protocol.h"

namespace tervold::shell {
namespace {

using nlohmann::json;

const std::string kPageUri = std::string(kOrigin) + "/index.html";
const char* const kPage = kPageUri.c_str();
const std::string kLookAlike = std::string(kOrigin) + ".evil/index.html";

tervold_window_config record() {
  tervold_window_config c{};
  c.label = "main";
  c.title = "Tervold Launcher";
  c.page = "index.html";
  c.width = 512;
  c.height = 300;
  c.grant_minimize = 1;
  c.grant_start_dragging = 1;
  c.grant_toggle_maximize = 1;
  c.open_link_schemes = "http,https";
  return c;
}

// A backend that records what the shared rules asked of it, and a program
// whose handler answers as the test says.
struct Fake {
  std::vector<std::string> posted;
  bool post_takes = true;
  std::vector<std::string> window_calls;
  std::optional<std::string> window_call_fails;  // the reason, when it does

  std::vector<std::string> names;  // as the handler got them
  tervold_command_status status = TERVOLD_COMMAND_ANSWERED;
  const char* answer = nullptr;  // NULL: the handler sets none

  PageChannel channel;

  explicit Fake(const tervold_window_config& config = record(), bool with_handler = true) {
    auto opened = open_channel(&config, with_handler ? handler : nullptr, this);
    EXPECT_TRUE(opened);
    channel = std::move(*opened);
    channel.shell = reinterpret_cast<tervold_shell*>(this);
    channel.calls.post = [this](std::string item) {
      if (!post_takes) return false;
      posted.push_back(std::move(item));
      return true;
    };
    auto call = [this](const char* name) {
      return [this, name]() -> Result<void> {
        window_calls.push_back(name);
        if (window_call_fails) return Error{*window_call_fails};
        return {};
      };
    };
    channel.calls.minimize = call("minimize");
    channel.calls.start_dragging = call("startDragging");
    channel.calls.toggle_maximize = call("toggleMaximize");
    channel.calls.painted = [this] { window_calls.push_back("painted"); };
  }

  static tervold_command_status handler(void* user, tervold_shell* shell, const char* name,
                                        size_t name_size, const char* args,
                                        void (*set_answer)(void*, const char*), void* ctx) {
    auto* self = static_cast<Fake*>(user);
    EXPECT_EQ(shell, reinterpret_cast<tervold_shell*>(self));
    EXPECT_EQ(name[name_size], '\0');
    EXPECT_TRUE(json::parse(args).is_object());
    self->names.emplace_back(name, name_size);
    if (self->answer) set_answer(ctx, self->answer);
    return self->status;
  }

  // Sends one message from the embedded page with the right secret, and
  // returns the one reply it got.
  json ask(json message, const char* uri = kPage) {
    if (!message.contains("nonce")) message["nonce"] = channel.nonce;
    const auto before = posted.size();
    receive(channel, message.dump(), uri);
    EXPECT_EQ(posted.size(), before + 1) << message.dump();
    if (posted.size() != before + 1) return nullptr;
    return json::parse(posted.back());
  }
};

json value_reply(int id, const json& value) { return {{"id", id}, {"ok", true}, {"value", value}}; }
json error_reply(int id, const std::string& reason) {
  return {{"id", id}, {"ok", false}, {"error", reason}};
}

TEST(OpenChannel, IncompleteRecordsAreRefused) {
  struct Case {
    const char* what;
    void (*spoil)(tervold_window_config&);
  };
  const Case cases[] = {
      {"no label", [](tervold_window_config& c) { c.label = nullptr; }},
      {"no title", [](tervold_window_config& c) { c.title = nullptr; }},
      {"no page", [](tervold_window_config& c) { c.page = nullptr; }},
      {"no width", [](tervold_window_config& c) { c.width = 0; }},
      {"negative height", [](tervold_window_config& c) { c.height = -300; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto config = record();
    c.spoil(config);
    auto opened = open_channel(&config, nullptr, nullptr);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "the window record is incomplete");
  }
  EXPECT_FALSE(open_channel(nullptr, nullptr, nullptr));
}

TEST(OpenChannel, CopiesTheGrantsAndMakesAFreshSecret) {
  auto config = record();
  config.grant_start_dragging = 0;
  config.open_link_schemes = "http, MAILTO";
  auto a = open_channel(&config, nullptr, nullptr);
  auto b = open_channel(&config, nullptr, nullptr);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->label, "main");
  EXPECT_TRUE(a->grant_minimize);
  EXPECT_FALSE(a->grant_start_dragging);
  EXPECT_TRUE(a->grant_toggle_maximize);
  EXPECT_EQ(a->open_schemes, (std::vector<std::string>{"http", "mailto"}));
  EXPECT_EQ(a->nonce.size(), 32u);
  EXPECT_EQ(a->nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a->nonce, b->nonce);
  config.open_link_schemes = nullptr;
  EXPECT_TRUE(open_channel(&config, nullptr, nullptr)->open_schemes.empty());
}

TEST(Receive, CommandOutcomesBecomeReplies) {
  struct Case {
    const char* what;
    tervold_command_status status;
    const char* answer;
    json reply;
  };
  const Case cases[] = {
      {"a value", TERVOLD_COMMAND_ANSWERED, R"({"a":[1,null]})",
       value_reply(1, json::parse(R"({"a":[1,null]})"))},
      {"no answer is null", TERVOLD_COMMAND_ANSWERED, nullptr, value_reply(1, nullptr)},
      {"an empty answer is null", TERVOLD_COMMAND_ANSWERED, "", value_reply(1, nullptr)},
      {"an answer that is no JSON", TERVOLD_COMMAND_ANSWERED, "null; alert(1)",
       error_reply(1, "command go gave an answer that is not JSON")},
      {"a reason", TERVOLD_COMMAND_FAILED, "disk full", error_reply(1, "disk full")},
      {"no reason", TERVOLD_COMMAND_FAILED, nullptr, error_reply(1, "command go failed")},
      {"not the program's", TERVOLD_COMMAND_NOT_FOUND, nullptr,
       error_reply(1, "command go not found")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fake fake;
    fake.status = c.status;
    fake.answer = c.answer;
    EXPECT_EQ(fake.ask({{"id", 1}, {"kind", "invoke"}, {"name", "go"}, {"args", json::object()}}),
              c.reply);
    EXPECT_EQ(fake.names, std::vector<std::string>{"go"});
  }
}

TEST(Receive, WithoutAHandlerNoCommandIsFound) {
  Fake fake(record(), false);
  EXPECT_EQ(fake.ask({{"id", 4}, {"kind", "invoke"}, {"name", "close_app"}}),
            error_reply(4, "command close_app not found"));
}

TEST(Receive, NamesReachTheHandlerWhole) {
  Fake fake;
  fake.ask({{"id", 1}, {"kind", "invoke"}, {"name", std::string("close_app\0x", 11)}});
  EXPECT_EQ(fake.names, std::vector<std::string>{std::string("close_app\0x", 11)});
}

// Without the secret, or from anywhere but the embedded origin, nothing is
// done and the call is refused.
TEST(Receive, OnlyTheEmbeddedPageWithItsSecretIsHeard) {
  enum class Secret { kNone, kEmpty, kGuessed, kRight };
  struct Case {
    const char* what;
    Secret secret;
    const char* uri;
  };
  const Case cases[] = {
      {"no secret", Secret::kNone, kPage},
      {"an empty secret", Secret::kEmpty, kPage},
      {"a guessed secret", Secret::kGuessed, kPage},
      {"another origin", Secret::kRight, "https://example.com/"},
      {"a look-alike host", Secret::kRight, kLookAlike.c_str()},
      {"no document", Secret::kRight, ""},
  };
  for (const auto& c : cases) {
    for (const char* kind :
         {"invoke", "listen", "minimize", "startDragging", "toggleMaximize", "painted"}) {
      SCOPED_TRACE(std::string(c.what) + " " + kind);
      Fake fake;
      json message = {{"id", 9}, {"kind", kind}, {"name", "start_download"}};
      switch (c.secret) {
        case Secret::kNone:
          break;
        case Secret::kEmpty:
          message["nonce"] = "";
          break;
        case Secret::kGuessed:
          message["nonce"] = "0123456789abcdef0123456789abcdef";
          break;
        case Secret::kRight:
          message["nonce"] = fake.channel.nonce;
          break;
      }
      receive(fake.channel, message.dump(), c.uri);
      ASSERT_EQ(fake.posted.size(), 1u);
      EXPECT_EQ(json::parse(fake.posted[0]),
                error_reply(9, "request refused: not from the embedded page of window main"));
      EXPECT_TRUE(fake.names.empty());
      EXPECT_TRUE(fake.window_calls.empty());
    }
  }
}

TEST(Receive, WindowRequestsFollowTheGrants) {
  struct Case {
    const char* kind;
    void (*revoke)(tervold_window_config&);
  };
  const Case cases[] = {
      {"minimize", [](tervold_window_config& c) { c.grant_minimize = 0; }},
      {"startDragging", [](tervold_window_config& c) { c.grant_start_dragging = 0; }},
      {"toggleMaximize", [](tervold_window_config& c) { c.grant_toggle_maximize = 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    {
      Fake granted;
      EXPECT_EQ(granted.ask({{"id", 2}, {"kind", c.kind}}), value_reply(2, nullptr));
      granted.window_call_fails = "no pointer";
      EXPECT_EQ(granted.ask({{"id", 3}, {"kind", c.kind}}), error_reply(3, "no pointer"));
      EXPECT_EQ(granted.window_calls, (std::vector<std::string>{c.kind, c.kind}));
    }
    auto config = record();
    c.revoke(config);
    Fake refused(config);
    EXPECT_EQ(refused.ask({{"id", 4}, {"kind", c.kind}}),
              error_reply(4, "request not allowed for window main"));
    EXPECT_TRUE(refused.window_calls.empty());
    EXPECT_TRUE(refused.names.empty());
  }
}

// The page's word that it has drawn its first frame needs no grant (it only
// takes the window's picture away) and reaches a backend that has one.
TEST(Receive, PaintedReachesTheBackend) {
  auto config = record();
  config.grant_minimize = config.grant_start_dragging = config.grant_toggle_maximize = 0;
  Fake fake(config);
  EXPECT_EQ(fake.ask({{"id", 5}, {"kind", "painted"}}), value_reply(5, nullptr));
  EXPECT_EQ(fake.window_calls, std::vector<std::string>{"painted"});
  EXPECT_TRUE(fake.names.empty());
  // A backend that shows no picture has nothing to take away.
  fake.channel.calls.painted = nullptr;
  EXPECT_EQ(fake.ask({{"id", 6}, {"kind", "painted"}}), value_reply(6, nullptr));
}

TEST(Receive, EachSubscriptionGetsItsOwnNumber) {
  Fake fake;
  EXPECT_EQ(fake.ask({{"id", 1}, {"kind", "listen"}, {"name", "done"}}), value_reply(1, 1));
  EXPECT_EQ(fake.ask({{"id", 2}, {"kind", "listen"}, {"name", "done"}}), value_reply(2, 2));
  EXPECT_TRUE(fake.names.empty());
}

TEST(Receive, BrokenMessagesAreRejectedWhenTheyNameTheirCall) {
  Fake fake;
  receive(fake.channel, "not json", kPage);
  receive(fake.channel, R"({"kind":"invoke","name":"start_download"})", kPage);
  EXPECT_TRUE(fake.posted.empty());
  receive(fake.channel, R"({"id":5,"kind":"close"})", kPage);
  ASSERT_EQ(fake.posted.size(), 1u);
  EXPECT_EQ(json::parse(fake.posted[0]), error_reply(5, "unknown request \"close\""));
  EXPECT_TRUE(fake.names.empty());
}

TEST(SendEvent, OnlyJsonPayloadsGoOut) {
  Fake fake;
  EXPECT_TRUE(send_event(fake.channel, "extract-progress", R"({"processed":1,"total":2})"));
  EXPECT_TRUE(send_event(fake.channel, "done", "null"));
  for (const char* bad : {"", "{", "1); alert(1", "undefined"}) {
    EXPECT_FALSE(send_event(fake.channel, "error", bad)) << bad;
  }
  EXPECT_FALSE(send_event(fake.channel, nullptr, "null"));
  EXPECT_FALSE(send_event(fake.channel, "done", nullptr));
  ASSERT_EQ(fake.posted.size(), 2u);
  EXPECT_EQ(json::parse(fake.posted[0]),
            json::parse(R"({"event":"extract-progress","payload":{"processed":1,"total":2}})"));
  EXPECT_EQ(json::parse(fake.posted[1]), json::parse(R"({"event":"done","payload":null})"));

  fake.post_takes = false;
  EXPECT_FALSE(send_event(fake.channel, "done", "null"));
}

TEST(CopyError, CutsToTheBufferAndTerminates) {
  char small[6];
  copy_error(small, sizeof small, "cannot open the display");
  EXPECT_STREQ(small, "canno");
  char exact[8] = "xxxxxxx";
  copy_error(exact, sizeof exact, std::string_view("abc\0def", 3));
  EXPECT_STREQ(exact, "abc");
  copy_error(nullptr, 10, "ignored");
}

}  // namespace
}  // namespace tervold::shell
