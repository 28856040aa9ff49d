/*
 * Answers the messages one window's page posts and sends events to it. open_channel checks the
 * window record and makes a PageChannel with a fresh secret; shell and calls must be filled in
 * before the first receive. receive parses the text, checks origin and secret, then runs the
 * handler, gives out a subscription number or calls a granted window function. Replies and events
 * leave alike through calls.post.
 */
#include "shell/page_channel.h"

#include <cstdio>
#include <random>
#include <utility>

#include "shell/protocol.h"

namespace tervold::shell {
namespace {

// Four draws of eight zero-padded hex digits give 32 characters; without the padding a draw of
// 0x2a would add only two. The ninth byte of buf holds the terminator.
std::string random_nonce() {
  std::random_device device;
  std::string out;
  for (int i = 0; i < 4; ++i) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(device()));
    out += buf;
  }
  return out;
}

void reply_value(const PageChannel& channel, std::uint64_t id, std::string_view value_json) {
  (void)channel.calls.post(reply_value_item(id, value_json));
}

void reply_error(const PageChannel& channel, std::uint64_t id, std::string_view reason) {
  (void)channel.calls.post(reply_error_item(id, reason));
}

void reply(const PageChannel& channel, std::uint64_t id, const Result<void>& done) {
  if (done) {
    reply_value(channel, id, "null");
  } else {
    reply_error(channel, id, done.error().message);
  }
}

// Passed to the handler as set_answer, with ctx pointing at the string in invoke. Null becomes
// empty text, as a std::string cannot be assigned from null; a later call replaces the earlier
// answer.
void set_answer(void* ctx, const char* text) { *static_cast<std::string*>(ctx) = text ? text : ""; }

void invoke(const PageChannel& channel, const Message& m) {
  std::string answer;
  tervold_command_status status = TERVOLD_COMMAND_NOT_FOUND;
  if (channel.handler) {
    status = channel.handler(channel.user, channel.shell, m.name.c_str(), m.name.size(),
                             m.args_json.c_str(), set_answer, &answer);
  }
  switch (status) {
    case TERVOLD_COMMAND_ANSWERED:
      // Empty text is not JSON, so a handler that answered without set_answer gets its null here,
      // before the check.
      if (answer.empty()) answer = "null";
      if (!is_json(answer)) {
        reply_error(channel, m.id, "command " + m.name + " gave an answer that is not JSON");
      } else {
        reply_value(channel, m.id, answer);
      }
      return;
    case TERVOLD_COMMAND_FAILED:
      reply_error(channel, m.id, answer.empty() ? "command " + m.name + " failed" : answer);
      return;
    // A status outside the enum ends here too, so the page still gets a reply.
    case TERVOLD_COMMAND_NOT_FOUND:
    default:
      reply_error(channel, m.id, "command " + m.name + " not found");
      return;
  }
}

}  // namespace

Result<PageChannel> open_channel(const tervold_window_config* config, tervold_command_fn handler,
                                 void* user) {
  if (!config || !config->label || !config->title || !config->page || config->width <= 0 ||
      config->height <= 0) {
    return Error{"the window record is incomplete"};
  }
  PageChannel channel;
  channel.label = config->label;
  channel.nonce = random_nonce();
  channel.grant_minimize = config->grant_minimize != 0;
  channel.grant_start_dragging = config->grant_start_dragging != 0;
  channel.grant_toggle_maximize = config->grant_toggle_maximize != 0;
  if (config->open_link_schemes) channel.open_schemes = split_schemes(config->open_link_schemes);
  channel.handler = handler;
  channel.user = user;
  return channel;
}

void receive(PageChannel& channel, std::string_view text, std::string_view page_uri) {
  auto parsed = parse_message(text);
  if (!parsed.message) {
    if (parsed.failure.id) reply_error(channel, *parsed.failure.id, parsed.failure.reason);
    return;
  }
  const Message& m = *parsed.message;

  // Only the embedded page, holding this window's secret, may ask anything.
  if (!is_embedded_uri(page_uri) || m.nonce != channel.nonce) {
    reply_error(channel, m.id,
                "request refused: not from the embedded page of window " + channel.label);
    return;
  }

  switch (m.kind) {
    case MessageKind::kInvoke:
      invoke(channel, m);
      return;
    case MessageKind::kListen:
      // The first listen on a channel gets 1, the next 2, even for the same event name.
      reply_value(channel, m.id, std::to_string(channel.next_subscription++));
      return;
    case MessageKind::kMinimize:
      // A break leads to the refusal after the switch; cases that have replied return, so no call
      // is answered twice.
      if (!channel.grant_minimize) break;
      reply(channel, m.id, channel.calls.minimize());
      return;
    case MessageKind::kStartDragging:
      if (!channel.grant_start_dragging) break;
      reply(channel, m.id, channel.calls.start_dragging());
      return;
    case MessageKind::kToggleMaximize:
      if (!channel.grant_toggle_maximize) break;
      reply(channel, m.id, channel.calls.toggle_maximize());
      return;
    case MessageKind::kPainted:
      // Needs no grant: it only takes away the window's stand-in picture.
      if (channel.calls.painted) channel.calls.painted();
      reply_value(channel, m.id, "null");
      return;
  }
  reply_error(channel, m.id, "request not allowed for window " + channel.label);
}

bool send_event(const PageChannel& channel, const char* event, const char* payload_json) {
  // event_item inserts the payload unescaped, hence the check; it escapes the event name itself.
  if (!event || !payload_json || !is_json(payload_json)) return false;
  return channel.calls.post(event_item(event, payload_json));
}

void copy_error(char* error, std::size_t size, std::string_view text) {
  if (!error || size == 0) return;
  // text need not be terminated, so its length is given as the precision. With size 4, "failed" is
  // stored as "fai" and a terminator.
  std::snprintf(error, size, "%.*s", static_cast<int>(text.size()), text.data());
}

}  // namespace tervold::shell
