#pragma once

// Zstandard decoding over libzstd's streaming interface.

#include "archive/stream.h"

namespace tervold::archive {

// A reader of the data decoded from the Zstandard frames in compressed, one
// after another. Damage, a frame cut short, or a frame whose window exceeds
// libzstd's default limit (128 MiB) is "corrupt zstd stream"; errors of
// compressed are passed on unchanged.
Reader open_zstd(Reader compressed);

}  // namespace tervold::archive
