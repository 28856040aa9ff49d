#pragma once

// Decoding of a gzip file (RFC 1952) read from any Reader: one member or
// several concatenated ("cat a.gz b.gz", what pigz and other parallel
// compressors write), decoded one after the other into one stream, as gzip
// itself does. Each header is parsed here so that damage is reported
// precisely; the deflate data is inflated by the deflate engine
// (archive/raw_inflate.h: ISA-L or zlib) and checked against its member's
// trailer (CRC-32 and length).
//
// The stream ends where the source ends right after a member's trailer.
// Anything else after a member must be another whole member: bytes that do
// not begin one are "invalid gzip header", as gzip -t reports them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "archive/stream.h"
#include "base/result.h"

namespace tervold::archive {

inline constexpr std::string_view kInvalidGzipHeader = "invalid gzip header";
inline constexpr std::string_view kCorruptDeflate = "corrupt deflate stream";
inline constexpr std::string_view kGzipChecksumMismatch =
    "corrupt gzip stream does not have a matching checksum";
inline constexpr std::string_view kGzipTruncated = "unexpected end of gzip stream";

// Not thread-safe; one reader owns it. After an error every further read
// returns the same error.
class GzipDecoder {
 public:
  static constexpr size_t kDefaultInputBuffer = 32 * 1024;

  // source: the compressed bytes; each read of it asks for up to
  // input_buffer bytes.
  explicit GzipDecoder(Reader source, size_t input_buffer = kDefaultInputBuffer);
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // Fills out with decoded bytes, as many as the stream has up to out.size();
  // returns 0 only at the end of the source, after the last member has been
  // verified.
  Result<size_t> read(std::span<std::uint8_t> out);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The decoder as a plain Reader (it owns the decoder).
Reader open_gzip(Reader source, size_t input_buffer = GzipDecoder::kDefaultInputBuffer);

}  // namespace tervold::archive
