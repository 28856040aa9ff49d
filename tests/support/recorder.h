#pragma once

// Records what a step reported, in order and from any thread: the events a
// run sent to the page, or the progress reports of a download or an
// extraction. Each record keeps when it came, for tests of pacing, and
// on_record lets a test look at the disk at the moment of a report.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/progress.h"
#include "lib/install/events.h"

namespace tervold::testing {

// One event as the sink received it: its name and its JSON payload.
struct SentEvent {
  std::string name, payload;
  friend bool operator==(const SentEvent&, const SentEvent&) = default;
};

// One call of a Progress callback.
struct ProgressReport {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  friend bool operator==(const ProgressReport&, const ProgressReport&) = default;
};

template <class Entry>
class Recorder {
 public:
  using Clock = std::chrono::steady_clock;
  struct Stamped {
    Clock::time_point at;
    Entry entry;
  };

  Recorder() = default;
  // The sink and the callback point at this object.
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Runs inside each record, after it is kept, on the reporting thread.
  std::function<void(const Entry&)> on_record;

  void record(Entry entry) {
    {
      std::lock_guard lock(mutex_);
      records_.push_back({Clock::now(), entry});
    }
    if (on_record) on_record(entry);
  }

  std::vector<Entry> entries() const {
    std::lock_guard lock(mutex_);
    std::vector<Entry> out;
    for (const auto& r : records_) out.push_back(r.entry);
    return out;
  }
  std::vector<Stamped> stamped() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return records_.size();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

  // A sink that records each event and answers `delivered` (false: as if the
  // window had gone).
  EventSink sink(bool delivered = true) requires std::same_as<Entry, SentEvent> {
    return [this, delivered](std::string_view name, std::string payload) {
      record({std::string(name), std::move(payload)});
      return delivered;
    };
  }

  Progress progress() requires std::same_as<Entry, ProgressReport> {
    return [this](std::uint64_t done, std::uint64_t total) { record({done, total}); };
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Stamped> records_;
};

using EventRecorder = Recorder<SentEvent>;
using ProgressRecorder = Recorder<ProgressReport>;

}  // namespace tervold::testing
