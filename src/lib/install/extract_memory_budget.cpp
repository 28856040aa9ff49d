#include "lib/install/extract_memory_budget.h"

#include <algorithm>
#include <utility>

namespace tervold {

MemoryBudget::Claim::Claim(Claim&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryBudget::Claim& MemoryBudget::Claim::operator=(Claim&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void MemoryBudget::Claim::release() {
  if (budget_ != nullptr) budget_->give_back(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

MemoryBudget::Claim MemoryBudget::claim(std::uint64_t bytes) {
  if (bytes == 0) return {};
  std::unique_lock lock(mu_);
  const std::uint64_t ticket = next_ticket_++;
  cv_.wait(lock, [&] {
    return ticket == serving_ && (held_ == 0 || bytes <= cap_ - std::min(held_, cap_));
  });
  held_ += bytes;
  ++serving_;
  lock.unlock();
  // The next in line may fit beside this one.
  cv_.notify_all();
  return Claim(this, bytes);
}

std::uint64_t MemoryBudget::held() const {
  std::lock_guard lock(mu_);
  return held_;
}

void MemoryBudget::give_back(std::uint64_t bytes) {
  {
    std::lock_guard lock(mu_);
    held_ -= bytes;
  }
  cv_.notify_all();
}

}  // namespace tervold
