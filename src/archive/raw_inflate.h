#pragma once

// The deflate decoder under both the ZIP deflate method and gzip, and the
// CRC-32 both check their data with. ISA-L decodes where the build found it
// (about three times zlib's speed here); zlib is the fallback, and stays
// available so that the two can be held against each other. For every valid
// stream both give the same bytes and end at the same input byte; for damaged
// ones they may notice the damage at different places, but never give bytes
// other than the stream's own up to that place.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace tervold::archive {

enum class InflateEngine { kZlib, kIsal };

// The engine used unless one is named: ISA-L when the build has it.
InflateEngine default_inflate_engine();
bool inflate_engine_available(InflateEngine engine);

// One raw deflate stream (no zlib or gzip wrapper), fed piecewise. Memory:
// zlib's 32 KiB window and state, or ISA-L's 85 KiB state, taken at the first
// call. Not thread-safe; one per stream.
class RawInflater {
 public:
  enum class Status {
    kMore,     // give more input, or more room for output
    kEnd,      // the stream's final block has ended
    kCorrupt,  // the data is no deflate stream
    kNoMemory,
  };
  struct Step {
    std::size_t consumed = 0;  // input bytes used, never past the stream's end
    std::size_t produced = 0;  // bytes written to the front of out
    Status status = Status::kMore;
  };

  // An engine the build does not have falls back to zlib.
  explicit RawInflater(InflateEngine engine = default_inflate_engine());
  ~RawInflater();
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;

  // Decodes from in into out as far as both allow. Input that does not fit
  // is left unconsumed for the next call. After kEnd, bytes that follow the
  // stream are neither consumed nor decoded; should the engine have taken
  // some of them from an earlier call's input, unused_input() holds them (in
  // stream order, before in[consumed]). Not to be called again after kEnd,
  // kCorrupt or kNoMemory.
  Step inflate(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

  // Bytes after the stream's end that earlier calls had consumed; empty
  // until kEnd.
  std::span<const std::uint8_t> unused_input() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The CRC-32 of ZIP and gzip over data, continuing from crc (0 to start);
// ISA-L's folding code when the build has it, zlib's otherwise.
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> data);

}  // namespace tervold::archive
