#pragma once

// Which runtime to install: the newest release the vendor's API names, or one
// fixed known build when that lookup fails in any way.

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "config/env.h"

namespace tervold {

struct JavaRelease {
  std::string download_url;           // "downloadUrl": where the archive is
  std::uint32_t feature_version = 0;  // "featureVersion": names JRE-{}
  std::string package_type;           // "packageType": "tar.gz" or a ZIP kind
  std::string version;                // "version": recorded in the settings
  std::string filename;               // "filename": one plain file name
  // "size": the total of download-progress. A release from the API always
  // has one (0 is an empty archive); only the fallback's is not known.
  std::optional<std::uint64_t> size;
  // "sha1": the archive's SHA-1 as the vendor publishes it, in lower-case
  // hexadecimal, when the release names one that is well-formed. Not one of
  // the keys a release must have: without it the archive is taken as the
  // transfer delivers it. The fallback has none.
  std::optional<std::string> sha1;

  friend bool operator==(const JavaRelease&, const JavaRelease&) = default;
};

// GET <release API>/v1/liberica/releases?... and the first release of the
// answer. Any failure (transport, status 400 to 599, malformed or mistyped
// JSON, an answer or a string or number in it past its size cap, an empty
// array, a file name that is not plain or that names one of the data
// directory's own entries) is an error, and so is an exchange that is not over
// within env.release_lookup_timeout.
Result<JavaRelease> fetch_latest_release(const config::Env& env);

// The fixed release used when the lookup fails.
JavaRelease fallback_release(const config::Env& env);

}  // namespace tervold
