#pragma once

// LZMA decoding over liblzma: the .xz container, and raw LZMA1 as ZIP stores
// it (method 14).

#include <cstdint>

#include "archive/stream.h"

namespace tervold::archive {

// Memory liblzma may use for one stream; dictionaries beyond it are refused.
inline constexpr std::uint64_t kLzmaMemoryLimit = 512ull << 20;

// A reader of the data decoded from one .xz stream in compressed. Damage, a
// stream cut short or one needing more than kLzmaMemoryLimit is "corrupt xz
// stream"; errors of compressed are passed on unchanged.
Reader open_xz(Reader compressed);

// A reader of ZIP's LZMA data: 2 version bytes, a 2-byte properties size (5),
// the 5 properties bytes, then raw LZMA1. The stream ends at uncompressed_size
// bytes, or, when has_end_marker (general purpose bit 1), at its end marker.
// Damage is "corrupt lzma stream".
Reader open_zip_lzma(Reader compressed, std::uint64_t uncompressed_size, bool has_end_marker);

}  // namespace tervold::archive
