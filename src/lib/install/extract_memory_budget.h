#pragma once

// A cap on the memory that the decoders of the entries being unpacked at
// once may take (a PPMd model, an LZMA dictionary: sizes the archive sets).
// Each such entry claims its decoder's size before it starts decoding and
// lets go when its decoder is gone. Claims are granted in the order they were
// asked for, so a large one is never passed over for ever by small ones; a
// claim larger than the whole cap is granted once nothing else is held, so
// that entry decodes alone and the peak is its own size, as in a serial run.
// Every thread may use it; a claim must not wait for another entry's work,
// only for claims already granted to end.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tervold {

class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t cap) : cap_(cap) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Holds bytes of the budget until it is destroyed or released. A claim of
  // 0 bytes waits for nothing and holds nothing.
  class Claim {
   public:
    Claim() = default;
    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&& other) noexcept;
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim() { release(); }
    void release();

   private:
    friend class MemoryBudget;
    Claim(MemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    MemoryBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
  };

  // Blocks until the bytes fit beside those held (or nothing is held), after
  // every claim asked for earlier has been granted.
  Claim claim(std::uint64_t bytes);

  std::uint64_t cap() const { return cap_; }
  // Bytes held by the claims granted and not yet released.
  std::uint64_t held() const;

 private:
  void give_back(std::uint64_t bytes);

  const std::uint64_t cap_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t held_ = 0;
  std::uint64_t next_ticket_ = 0;  // handed to the next claim
  std::uint64_t serving_ = 0;      // the ticket that may be granted next
};

}  // namespace tervold
