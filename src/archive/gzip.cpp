#include "archive/gzip.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/raw_inflate.h"

namespace tervold::archive {
namespace {

constexpr std::uint8_t kFlagHcrc = 0x02;
constexpr std::uint8_t kFlagExtra = 0x04;
constexpr std::uint8_t kFlagName = 0x08;
constexpr std::uint8_t kFlagComment = 0x10;
constexpr std::uint8_t kFlagReserved = 0xE0;

enum class Phase { kHeader, kBody, kDone, kFailed };

}  // namespace

struct GzipDecoder::State {
  Reader source;
  std::vector<std::uint8_t> in;
  size_t in_pos = 0;
  size_t in_len = 0;
  bool source_ended = false;  // it returned 0 once and is not asked again
  // Input bytes after the deflate stream that the engine had taken from an
  // earlier buffer; they are read before in[in_pos].
  std::vector<std::uint8_t> handed_back;
  std::optional<RawInflater> inflater;  // the current member's
  Phase phase = Phase::kHeader;
  std::uint32_t crc = 0;
  std::uint32_t size_mod32 = 0;  // ISIZE is the length modulo 2^32
  Error error;

  Error fail(Error e) {
    phase = Phase::kFailed;
    error = std::move(e);
    return error;
  }
  Error fail(std::string_view text) { return fail(Error{std::string(text)}); }

  // Makes at least one unread input byte available; false at the end of the
  // source.
  Result<bool> ensure_input() {
    if (in_pos < in_len) return true;
    if (source_ended) return false;
    in_pos = 0;
    in_len = 0;
    Result<size_t> n = source(std::span<std::uint8_t>(in.data(), in.size()));
    if (!n) return n.error();
    in_len = std::min(*n, in.size());
    source_ended = in_len == 0;
    return in_len > 0;
  }

  // One byte, or nullopt at the end of the source.
  Result<std::optional<std::uint8_t>> next_byte() {
    if (!handed_back.empty()) {
      const std::uint8_t b = handed_back.front();
      handed_back.erase(handed_back.begin());
      return std::optional<std::uint8_t>(b);
    }
    Result<bool> more = ensure_input();
    if (!more) return more.error();
    if (!*more) return std::optional<std::uint8_t>();
    return std::optional<std::uint8_t>(in[in_pos++]);
  }

  Result<void> parse_header() {
    crc = 0;
    size_mod32 = 0;
    inflater.emplace();
    std::uint32_t hcrc = 0;
    // Every header byte goes through here so the optional header CRC can be
    // checked; an end of input inside the header is a damaged header.
    auto byte = [&]() -> Result<std::uint8_t> {
      Result<std::optional<std::uint8_t>> b = next_byte();
      if (!b) return b.error();
      if (!b->has_value()) return Error{std::string(kInvalidGzipHeader)};
      std::uint8_t v = **b;
      hcrc = crc32_update(hcrc, std::span(&v, 1));
      return v;
    };
    auto invalid = [] { return Error{std::string(kInvalidGzipHeader)}; };

    std::uint8_t fixed[10];
    for (std::uint8_t& f : fixed) {
      Result<std::uint8_t> b = byte();
      if (!b) return b.error();
      f = *b;
    }
    if (fixed[0] != 0x1f || fixed[1] != 0x8b || fixed[2] != 8) return invalid();
    const std::uint8_t flags = fixed[3];
    if (flags & kFlagReserved) return invalid();
    if (flags & kFlagExtra) {
      Result<std::uint8_t> lo = byte();
      if (!lo) return lo.error();
      Result<std::uint8_t> hi = byte();
      if (!hi) return hi.error();
      for (unsigned n = static_cast<unsigned>(*lo) | (static_cast<unsigned>(*hi) << 8); n > 0;
           --n) {
        Result<std::uint8_t> b = byte();
        if (!b) return b.error();
      }
    }
    for (std::uint8_t flag : {kFlagName, kFlagComment}) {
      if (!(flags & flag)) continue;
      for (;;) {
        Result<std::uint8_t> b = byte();
        if (!b) return b.error();
        if (*b == 0) break;
      }
    }
    if (flags & kFlagHcrc) {
      const auto expected = static_cast<std::uint16_t>(hcrc & 0xffff);
      Result<std::uint8_t> lo = byte();
      if (!lo) return lo.error();
      Result<std::uint8_t> hi = byte();
      if (!hi) return hi.error();
      if ((static_cast<unsigned>(*lo) | (static_cast<unsigned>(*hi) << 8)) != expected) {
        return invalid();
      }
    }
    return {};
  }

  Result<void> check_trailer() {
    std::uint8_t t[8];
    for (std::uint8_t& b : t) {
      Result<std::optional<std::uint8_t>> v = next_byte();
      if (!v) return v.error();
      if (!v->has_value()) return Error{std::string(kGzipTruncated)};
      b = **v;
    }
    auto le32 = [](const std::uint8_t* p) {
      return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
             (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    };
    if (le32(t) != static_cast<std::uint32_t>(crc) || le32(t + 4) != size_mod32) {
      return Error{std::string(kGzipChecksumMismatch)};
    }
    return {};
  }

  // After a member's trailer: true when the source has ended, false when
  // more bytes follow (the next member's, or damage its header will show).
  Result<bool> at_end() {
    if (!handed_back.empty()) return false;
    Result<bool> more = ensure_input();
    if (!more) return more.error();
    return !*more;
  }
};

GzipDecoder::GzipDecoder(Reader source, size_t input_buffer) : s_(std::make_unique<State>()) {
  s_->source = std::move(source);
  s_->in.resize(std::max<size_t>(input_buffer, 1));
}

GzipDecoder::~GzipDecoder() = default;

Result<size_t> GzipDecoder::read(std::span<std::uint8_t> out) {
  State& s = *s_;
  if (s.phase == Phase::kFailed) return s.error;
  if (s.phase == Phase::kDone || out.empty()) return size_t{0};

  size_t produced = 0;
  while (produced < out.size()) {
    if (s.phase == Phase::kHeader) {
      Result<void> h = s.parse_header();
      if (!h) return s.fail(h.error());
      // Raw deflate: the gzip framing is handled here, not by the engine.
      s.phase = Phase::kBody;
    }
    // The engine hands back at most the 8 bytes it read past its stream,
    // all of them the trailer's, so nothing is waiting in handed_back here.

    // At the end of the source the engine may still hold output (ISA-L reads
    // ahead), so it is called once more without input before this counts as
    // a truncated stream.
    Result<bool> more = s.ensure_input();
    if (!more) return s.fail(more.error());

    const RawInflater::Step step = s.inflater->inflate(
        std::span<const std::uint8_t>(s.in.data() + s.in_pos, s.in_len - s.in_pos),
        out.subspan(produced));
    s.in_pos += step.consumed;
    if (step.produced > 0) {
      s.crc = crc32_update(s.crc, out.subspan(produced, step.produced));
      s.size_mod32 += static_cast<std::uint32_t>(step.produced);
      produced += step.produced;
    }
    if (step.status == RawInflater::Status::kEnd) {
      const std::span<const std::uint8_t> back = s.inflater->unused_input();
      s.handed_back.assign(back.begin(), back.end());
      Result<void> t = s.check_trailer();
      if (!t) return s.fail(t.error());
      Result<bool> end = s.at_end();
      if (!end) return s.fail(end.error());
      if (*end) {
        s.phase = Phase::kDone;
        break;
      }
      // Another member follows; its header is read when output is wanted.
      s.phase = Phase::kHeader;
      if (produced > 0) break;
      continue;
    }
    if (step.status == RawInflater::Status::kNoMemory) return s.fail("out of memory for inflate");
    if (step.status == RawInflater::Status::kCorrupt) return s.fail(kCorruptDeflate);
    // No progress at all: the input has ended inside the stream, or the
    // engine is stuck although input and room were both offered.
    if (step.produced == 0 && step.consumed == 0) {
      return s.fail(*more ? kCorruptDeflate : kGzipTruncated);
    }
  }
  return produced;
}

Reader open_gzip(Reader source, size_t input_buffer) {
  auto decoder = std::make_shared<GzipDecoder>(std::move(source), input_buffer);
  return [decoder](std::span<std::uint8_t> out) { return decoder->read(out); };
}

}  // namespace tervold::archive
