/*
 * Runs SHA-1 through Windows CNG, with the algorithm and hash handles held in a private State.
 * create opens the algorithm and then the hash on it, update feeds bytes in bounded pieces, and
 * finish takes the digest once and marks the hash spent. Each failing status is turned into an
 * Error with the system's text.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <system_error>

#include "platform/os_error.h"
#include "platform/sha1.h"

extern "C" ULONG NTAPI RtlNtStatusToDosError(NTSTATUS status);

namespace tervold::platform {
namespace {

// CNG answers with NTSTATUS codes; their Win32 counterparts have the
// system's text.
Error cng_error(NTSTATUS status) {
  // The status goes through its Win32 code because system_category looks up messages by Win32
  // codes, not by NTSTATUS.
  Error error = os_error(
      std::error_code(static_cast<int>(RtlNtStatusToDosError(status)), std::system_category()));
  error.message = "cannot compute SHA-1: " + error.message;
  return error;
}

}  // namespace

struct Sha1::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool finished = false;

  State() = default;
  // A copy would hold the same raw handles and release them a second time.
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    // The hash goes before the algorithm provider it was made from. Null checks let a State that
    // create left half built be destroyed as well.
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Sha1::Sha1(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha1::Sha1(Sha1&&) noexcept = default;
Sha1& Sha1::operator=(Sha1&&) noexcept = default;
Sha1::~Sha1() = default;

Result<Sha1> Sha1::create() {
  auto state = std::make_unique<State>();
  if (NTSTATUS status =
          BCryptOpenAlgorithmProvider(&state->algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0);
      !BCRYPT_SUCCESS(status)) {
    // Makes sure the destructor does not close a handle that was not opened.
    state->algorithm = nullptr;
    return cng_error(status);
  }
  // No object buffer of ours: the system keeps the hash's state itself.
  if (NTSTATUS status = BCryptCreateHash(state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0);
      !BCRYPT_SUCCESS(status)) {
    state->hash = nullptr;
    return cng_error(status);
  }
  return Sha1(std::move(state));
}

Result<void> Sha1::update(std::span<const char> bytes) {
  if (state_->finished) return Error{"cannot compute SHA-1: the hash is already finished"};
  // BCryptHashData takes at most a ULONG's worth at once.
  while (!bytes.empty()) {
    // At most 1 GiB a round, so the cast to ULONG loses nothing; 2.5 GiB takes three rounds. Empty
    // input makes no call at all.
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
    // The parameter is not const, though the call only reads the bytes.
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    if (NTSTATUS status = BCryptHashData(state_->hash, data, n, 0); !BCRYPT_SUCCESS(status)) {
      return cng_error(status);
    }
    bytes = bytes.subspan(n);
  }
  return {};
}

Result<Sha1Digest> Sha1::finish() {
  if (state_->finished) return Error{"cannot compute SHA-1: the hash is already finished"};
  // Set before the call, so a failed finish also leaves the hash spent.
  state_->finished = true;
  Sha1Digest digest{};
  if (NTSTATUS status =
          BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
      !BCRYPT_SUCCESS(status)) {
    return cng_error(status);
  }
  return digest;
}

}  // namespace tervold::platform
