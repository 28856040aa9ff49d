#pragma once

// bzip2 decoding over libbz2.

#include "archive/stream.h"

namespace tervold::archive {

// A reader of the data decoded from one bzip2 stream in compressed. Damage, or
// input that ends before the stream does, is "corrupt bzip2 stream"; errors of
// compressed are passed on unchanged. Memory: libbz2's at most ~4 MiB state
// and a 64 KiB input buffer.
Reader open_bzip2(Reader compressed);

}  // namespace tervold::archive
