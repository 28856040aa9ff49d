/*
 * Runs SHA-1 through an OpenSSL digest context held in a private State. create sets the context
 * up, update feeds it and finish takes the digest out once, after which the finished flag turns
 * both away. Failures become an Error with libcrypto's reason where it has one.
 */
#include <openssl/err.h>
#include <openssl/evp.h>

#include "platform/sha1.h"

namespace tervold::platform {
namespace {

// libcrypto keeps its reasons on a queue of its own, not in errno.
Error crypto_error(const char* what) {
  // Takes the oldest reason, then empties the queue so that leftovers are not reported with a
  // later failure.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string text = std::string("cannot compute SHA-1: ") + what;
  if (code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    text += " (" + std::string(reason) + ")";
  }
  return Error{std::move(text)};
}

}  // namespace

struct Sha1::State {
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context;
  bool finished = false;
};

Sha1::Sha1(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is complete, because unique_ptr needs that to delete it. A moved-from
// Sha1 has a null state_, which update and finish dereference, so it may only be destroyed or
// assigned to.
Sha1::Sha1(Sha1&&) noexcept = default;
Sha1& Sha1::operator=(Sha1&&) noexcept = default;
Sha1::~Sha1() = default;

Result<Sha1> Sha1::create() {
  auto state = std::make_unique<State>();
  state->context.reset(EVP_MD_CTX_new());
  if (!state->context) return crypto_error("no hash context");
  if (EVP_DigestInit_ex(state->context.get(), EVP_sha1(), nullptr) != 1) {
    return crypto_error("the hash does not start");
  }
  return Sha1(std::move(state));
}

Result<void> Sha1::update(std::span<const char> bytes) {
  if (state_->finished) return Error{"cannot compute SHA-1: the hash is already finished"};
  if (EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()) != 1) {
    return crypto_error("the hash takes no more bytes");
  }
  return {};
}

Result<Sha1Digest> Sha1::finish() {
  if (state_->finished) return Error{"cannot compute SHA-1: the hash is already finished"};
  // Set before the final call, so that a failed finish spends the hash too.
  state_->finished = true;
  Sha1Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length) != 1 ||
      length != digest.size()) {
    return crypto_error("the hash does not finish");
  }
  return digest;
}

}  // namespace tervold::platform
