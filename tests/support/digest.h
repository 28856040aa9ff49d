#pragma once

// The SHA-1 of bytes as a vendor publishes it (40 lower-case hexadecimal
// digits), for tests that hand the program a checksum. platform/sha1.h is
// checked against the published test vectors in its own test.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/sha1.h"

namespace tervold::testing {

inline std::string sha1_hex(std::string_view bytes) {
  auto hash = platform::Sha1::create();
  EXPECT_TRUE(hash.ok());
  if (!hash) return {};
  EXPECT_TRUE(hash->update(bytes).ok());
  auto digest = hash->finish();
  EXPECT_TRUE(digest.ok());
  return digest ? platform::to_hex(*digest) : std::string();
}

}  // namespace tervold::testing
