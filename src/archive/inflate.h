#pragma once

// Raw deflate decoding (no zlib or gzip wrapper), as ZIP stores it.

#include "archive/stream.h"

namespace tervold::archive {

// A reader of the data inflated from compressed. It ends at the end of the
// deflate stream (bytes after it are ignored); damage, or compressed input
// that ends first, is "corrupt deflate stream". Errors of compressed are
// passed on unchanged. Holds a 64 KiB input buffer and the deflate engine's
// state (archive/raw_inflate.h), both taken at the first read.
Reader open_raw_inflate(Reader compressed);

}  // namespace tervold::archive
