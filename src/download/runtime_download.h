#pragma once

// Streaming the runtime archive into the data directory, picking up where a
// broken transfer left off.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/progress.h"
#include "base/result.h"
#include "config/env.h"

namespace tervold::download {

// GET url and write the body to archive through one 8192-byte buffer; the
// file is created or truncated once an answer worth keeping has come. A
// status of 400 to 599 on the first answer is a failure; any other status
// is taken as the archive. archive must be a regular file of its own name
// (no link is followed) and none of the data directory's own files
// (config::own_files of its folder) under another name; otherwise the
// download fails before anything is written.
//
// When a body breaks off after at least one byte was written (a reset, a cut
// chunked body, fewer bytes than announced, a read that stalls past
// env.http_timeout), the download is tried again after each wait of
// env.download_retry_waits in turn, following redirects anew each time. It
// asks for the rest, "Range: bytes=N-" with N the bytes on disk and If-Range
// carrying the answer's strong ETag or else its Last-Modified, when that
// answer gave one and did not refuse ranges; for the whole body otherwise.
// A 206 whose Content-Range starts at N, runs to the end and names the same
// length continues the file; a 200 starts it over from 0 (truncated first).
// Any other answer, a 5xx, no connection or a broken body fails that attempt
// and the next one follows; a 4xx or a failure of the file ends the download
// at once. With the attempts used up, the last attempt's failure is
// returned.
//
// The file is complete when it holds exactly the length the answer it came
// from announced (a 200's Content-Length, the length in a 206's
// Content-Range); an answer that announced none is taken as it ends.
//
// Reports progress (bytes on disk, total) for the first chunk and then
// whenever 301 ms or more have passed since the last report, across
// attempts: the count goes on from N after a 206 and goes back only after a
// 200. size, the release's, is passed through as total, 0 included; when it
// is not known, the announced length of the answer in use stands in for it
// when the server gives a plain one, and total is 0 otherwise.
//
// When sha1 is given (40 hexadecimal digits, either case), the SHA-1 of the
// file, computed as the bytes are written, must equal it once the file is
// complete and closed. The file is left as it came either way.
//
// Failures, besides those of http::get and read (http/client.h), the
// status texts (http/status.h), the system's for the file and for the hash
// (platform/sha1.h):
//   "unexpected answer to a resumed download (STATUS REASON) for url (URL)"
//       a further attempt was answered neither with a 200 nor with the 206
//       asked for
//   "the download ended after N of the T bytes announced for url (URL)"
//       the body ended in order but short of its announced length
//   "the download is longer than the T bytes announced for url (URL)"
//       more bytes came than announced; nothing past T is written
//   "the downloaded archive NAME does not match its published checksum
//    (SHA-1 EXPECTED expected, RECEIVED received)"
//       the whole file arrived, but its SHA-1 is not sha1; NAME is the
//       archive's file name
Result<void> download_runtime_archive(const std::string& url, const std::filesystem::path& archive,
                                      std::optional<std::uint64_t> size,
                                      const std::optional<std::string>& sha1,
                                      const Progress& progress, const config::Env& env);

}  // namespace tervold::download
