#include "lib/install/extract_memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>

namespace tervold {
namespace {

using namespace std::chrono_literals;

// A claim made on a thread of its own, so a test can see whether it waits.
class ClaimOnThread {
 public:
  ClaimOnThread(MemoryBudget& budget, std::uint64_t bytes)
      : thread_([this, &budget, bytes] {
          MemoryBudget::Claim claim = budget.claim(bytes);
          granted_ = true;
          while (!let_go_) std::this_thread::sleep_for(1ms);
        }) {}
  ~ClaimOnThread() {
    let_go_ = true;
    thread_.join();
  }
  ClaimOnThread(const ClaimOnThread&) = delete;
  ClaimOnThread& operator=(const ClaimOnThread&) = delete;

  // Whether the claim is granted within the time; a claim that must wait
  // is given long enough that a wrong grant would have come.
  bool granted_within(std::chrono::milliseconds limit) const {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!granted_ && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(1ms);
    }
    return granted_;
  }
  bool granted() const { return granted_within(100ms); }
  bool granted_soon() const { return granted_within(10s); }
  void let_go() { let_go_ = true; }

 private:
  std::atomic<bool> granted_{false};
  std::atomic<bool> let_go_{false};
  std::thread thread_;
};

TEST(MemoryBudget, ClaimsThatFitAreHeldTogetherAndOneThatDoesNotWaitsForRoom) {
  MemoryBudget budget(64);
  MemoryBudget::Claim a = budget.claim(16);
  MemoryBudget::Claim b = budget.claim(48);
  EXPECT_EQ(budget.held(), 64u);
  ClaimOnThread c(budget, 1);
  EXPECT_FALSE(c.granted()) << "granted past the cap";
  a.release();
  EXPECT_TRUE(c.granted_soon());
  EXPECT_EQ(budget.held(), 49u);
  b = MemoryBudget::Claim();  // a claim replaced gives its bytes back
  EXPECT_EQ(budget.held(), 1u);
  c.let_go();
}

TEST(MemoryBudget, AClaimLargerThanTheCapRunsAloneAndNothingPassesIt) {
  // Given a small claim held, a claim above the cap waits for it to end;
  // while the large one is held, a small one waits too.
  MemoryBudget budget(64);
  MemoryBudget::Claim small = budget.claim(8);
  {
    ClaimOnThread large(budget, 256);
    EXPECT_FALSE(large.granted());
    small.release();
    ASSERT_TRUE(large.granted_soon());
    EXPECT_EQ(budget.held(), 256u);
    ClaimOnThread after(budget, 8);
    EXPECT_FALSE(after.granted());
    large.let_go();
    EXPECT_TRUE(after.granted_soon());
  }
  EXPECT_EQ(budget.held(), 0u);
}

TEST(MemoryBudget, ClaimsAreGrantedInTheOrderAsked) {
  // Given 40 of 64 held and a claim of 32 waiting, a later claim of 8 that
  // would fit still waits behind it, so the large one is not starved.
  MemoryBudget budget(64);
  MemoryBudget::Claim held = budget.claim(40);
  ClaimOnThread first(budget, 32);
  ASSERT_FALSE(first.granted());
  ClaimOnThread second(budget, 8);
  EXPECT_FALSE(second.granted()) << "a later claim passed a waiting one";
  held.release();
  EXPECT_TRUE(first.granted_soon());
  EXPECT_TRUE(second.granted_soon());
  EXPECT_EQ(budget.held(), 40u);
}

TEST(MemoryBudget, AnEmptyClaimNeverWaits) {
  MemoryBudget budget(4);
  MemoryBudget::Claim all = budget.claim(100);
  MemoryBudget::Claim none = budget.claim(0);
  EXPECT_EQ(budget.held(), 100u);
  MemoryBudget::Claim moved = std::move(all);
  all.release();  // moved from: holds nothing
  EXPECT_EQ(budget.held(), 100u);
  moved.release();
  EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
}  // namespace tervold
