#pragma once

// Streaming decoder for ZIP method 98: PPMd variant I, revision 1. The stream
// starts with a 16-bit little-endian parameter word (bits 0-3 model order - 1,
// bits 4-11 model memory in MiB - 1, bits 12-15 restoration method), then the
// range-coded data. The model has no end mark in ZIP, so the entry's
// uncompressed size says where to stop. Memory is the model's declared size
// (1 to 256 MiB), allocated once the parameters have been read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "archive/stream.h"
#include "base/result.h"

namespace tervold::archive {

class PpmdDecoder {
 public:
  PpmdDecoder(Reader compressed, std::uint64_t uncompressed_size);
  ~PpmdDecoder();
  PpmdDecoder(PpmdDecoder&&) noexcept;
  PpmdDecoder& operator=(PpmdDecoder&&) noexcept;
  PpmdDecoder(const PpmdDecoder&) = delete;
  PpmdDecoder& operator=(const PpmdDecoder&) = delete;

  // Fills up to out.size() bytes; 0 once uncompressed_size bytes have come
  // out. Fails with "corrupt PPMd stream" for data no encoder writes or that
  // ends too early, with "invalid PPMd parameters: ..." for an order below 2
  // or a restoration method above 2, and with "unsupported PPMd restoration
  // method 2 (model freezing)"; a failure of `compressed` is passed on
  // unchanged. Once failed, every later call fails the same way. Damage that
  // still decodes gives wrong bytes of the right length: the entry's CRC-32
  // is what catches it.
  Result<size_t> read(std::span<std::uint8_t> out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The decoder as a Reader (shared, so the Reader stays copyable).
Reader open_ppmd(Reader compressed, std::uint64_t uncompressed_size);

// The size in bytes of the model a stream declares in its first two bytes
// (1 to 256 MiB, whatever else the word says), which the decoder allocates
// on its first read; nullopt when head holds fewer than two bytes.
std::optional<std::uint32_t> ppmd_model_size(std::span<const std::uint8_t> head);

}  // namespace tervold::archive
