#include "platform/confined_root.h"

#include <utility>

// The walk below the root that both platforms share; opening and closing one
// level is each platform's own.

namespace tervold::platform {
namespace {

// Real archives nest a dozen levels at most; only a hostile one meets this.
constexpr std::size_t kMaxHeldDirs = 64;

}  // namespace

ConfinedRoot::DirChain::~DirChain() { keep_levels(0); }

Result<NativeHandle> ConfinedRoot::DirChain::open(NativeHandle root,
                                                  std::span<const std::string> dirs,
                                                  Parents parents, const MadeObserver& made) {
  std::size_t common = 0;
  while (common < dirs.size() && common < names_.size() && dirs[common] == names_[common]) {
    ++common;
  }
  keep_levels(common);
  // From the deepest level still held, through any let go below it.
  std::size_t level = held_.empty() ? 0 : held_.back() + 1;
  NativeHandle dir = held_.empty() ? root : handles_[held_.back()];
  for (; level < dirs.size(); ++level) {
    bool made_here = false;
    Result<NativeHandle> next = open_level(dir, dirs[level], parents, made_here);
    if (!next) return next.error();
    if (made_here && made) made(dirs.first(level + 1));
    if (level < names_.size()) {
      handles_[level] = *next;
    } else {
      names_.push_back(dirs[level]);
      handles_.push_back(*next);
    }
    held_.push_back(level);
    dir = *next;
    if (held_.size() > kMaxHeldDirs) thin();
  }
  return dir;
}

void ConfinedRoot::DirChain::keep_levels(std::size_t levels) {
  while (!held_.empty() && held_.back() >= levels) {
    close_level(handles_[held_.back()]);
    held_.pop_back();
  }
  if (names_.size() > levels) {
    names_.resize(levels);
    handles_.resize(levels);
  }
}

// Every other held level goes, counted from the top and never the deepest:
// the levels near the bottom, where the next entries most likely go, stay
// dense, and the work is that of the few levels held, not of the chain.
void ConfinedRoot::DirChain::thin() {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < held_.size(); ++i) {
    if (i % 2 == 1 && i + 1 < held_.size()) {
      close_level(std::exchange(handles_[held_[i]], kNoHandle));
    } else {
      held_[kept++] = held_[i];
    }
  }
  held_.resize(kept);
}

void ConfinedRoot::observe_made(MadeObserver made) { made_ = std::move(made); }

}  // namespace tervold::platform
