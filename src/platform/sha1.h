#pragma once

// SHA-1 of bytes that arrive in pieces, as a download's do, computed by the
// system's own well-kept implementation (libcrypto on Linux, CNG on
// Windows). Used to check a file against the checksum its publisher gives,
// which guards against a damaged transfer; it is no defence against a
// publisher's answer itself.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tervold::platform {

using Sha1Digest = std::array<std::uint8_t, 20>;

// One running hash. Move-only; one thread at a time. Failures (the system
// refusing to make or feed a hash, which a sound machine never does) carry
// the system's message.
class Sha1 {
 public:
  static Result<Sha1> create();

  Sha1(Sha1&& other) noexcept;
  Sha1& operator=(Sha1&& other) noexcept;
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;
  ~Sha1();

  // Adds bytes after those added before.
  Result<void> update(std::span<const char> bytes);

  // The digest of everything added. The hash is spent afterwards: update
  // and finish fail on it.
  Result<Sha1Digest> finish();

 private:
  struct State;
  explicit Sha1(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The digest as 40 lower-case hexadecimal digits.
std::string to_hex(const Sha1Digest& digest);

}  // namespace tervold::platform
