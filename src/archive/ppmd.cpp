#include "archive/ppmd.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/ppmd_model.h"

namespace tervold::archive {
namespace {

constexpr char kCorrupt[] = "corrupt PPMd stream";
constexpr size_t kInSize = 64 * 1024;

unsigned model_mib(unsigned word) { return ((word >> 4) & 0xFF) + 1; }

}  // namespace

struct PpmdDecoder::State {
  State(Reader r, std::uint64_t size) : in(std::move(r)), inbuf(kInSize), remaining(size) {
    src.owner = this;
    src.refill = [](void* owner, ppmd::ByteSource& s) {
      return static_cast<State*>(owner)->refill(s);
    };
  }

  Reader in;
  std::vector<std::uint8_t> inbuf;
  ppmd::ByteSource src;
  std::optional<Error> input_error;
  bool input_done = false;

  std::unique_ptr<ppmd::Model> model;
  std::uint64_t remaining;
  std::optional<Error> failed;

  bool refill(ppmd::ByteSource& s) {
    if (input_done || input_error) return false;
    auto n = in(std::span<std::uint8_t>(inbuf));
    if (!n) {
      input_error = n.error();
      return false;
    }
    if (*n == 0) {
      input_done = true;
      return false;
    }
    s.next = inbuf.data();
    s.end = inbuf.data() + std::min(*n, inbuf.size());
    return true;
  }

  // What went wrong with the input, if anything, since the last check.
  std::optional<Error> input_failure() const {
    if (input_error) return input_error;
    if (src.exhausted) return Error{kCorrupt};
    return std::nullopt;
  }

  Result<void> start() {
    unsigned lo = src.read();
    unsigned hi = src.read();
    if (auto e = input_failure()) return *e;
    const unsigned word = lo | (hi << 8);
    const unsigned order = (word & 0x0F) + 1;
    const unsigned memory_mib = model_mib(word);
    const unsigned restore = word >> 12;
    if (order < ppmd::kMinOrder) {
      return Error{"invalid PPMd parameters: model order " + std::to_string(order) +
                   " (must be 2 to 16)"};
    }
    if (restore > 2) {
      return Error{"invalid PPMd parameters: restoration method " + std::to_string(restore) +
                   " (must be 0 to 2)"};
    }
    if (restore == 2) return Error{"unsupported PPMd restoration method 2 (model freezing)"};
    model = std::make_unique<ppmd::Model>(static_cast<std::uint32_t>(memory_mib) << 20);
    if (!model->ok()) {
      model.reset();
      return Error{"not enough memory for a PPMd model of " + std::to_string(memory_mib) + " MiB"};
    }
    bool ok = model->start(order, restore, src);
    if (auto e = input_failure()) return *e;
    if (!ok) return Error{kCorrupt};
    return {};
  }

  Result<size_t> read(std::span<std::uint8_t> out) {
    if (failed) return *failed;
    if (remaining == 0 || out.empty()) return size_t{0};
    if (!model) {
      auto r = start();
      if (!r) {
        failed = r.error();
        return *failed;
      }
    }
    const size_t n = static_cast<size_t>(std::min<std::uint64_t>(out.size(), remaining));
    for (size_t i = 0; i < n; ++i) {
      int sym = model->decode_symbol(src);
      if (sym < 0) {
        // -1 is the end mark: fewer bytes than the entry declares.
        failed = input_failure().value_or(Error{kCorrupt});
        return *failed;
      }
      out[i] = static_cast<std::uint8_t>(sym);
    }
    // Bytes decoded from past the end of the input are made up: refuse them.
    if (auto e = input_failure()) {
      failed = *e;
      return *failed;
    }
    remaining -= n;
    return n;
  }
};

PpmdDecoder::PpmdDecoder(Reader compressed, std::uint64_t uncompressed_size)
    : state_(std::make_unique<State>(std::move(compressed), uncompressed_size)) {}
PpmdDecoder::~PpmdDecoder() = default;
PpmdDecoder::PpmdDecoder(PpmdDecoder&&) noexcept = default;
PpmdDecoder& PpmdDecoder::operator=(PpmdDecoder&&) noexcept = default;

Result<size_t> PpmdDecoder::read(std::span<std::uint8_t> out) { return state_->read(out); }

Reader open_ppmd(Reader compressed, std::uint64_t uncompressed_size) {
  auto decoder = std::make_shared<PpmdDecoder>(std::move(compressed), uncompressed_size);
  return [decoder](std::span<std::uint8_t> out) { return decoder->read(out); };
}

std::optional<std::uint32_t> ppmd_model_size(std::span<const std::uint8_t> head) {
  if (head.size() < 2) return std::nullopt;
  return static_cast<std::uint32_t>(model_mib(head[0] | (head[1] << 8u))) << 20;
}

}  // namespace tervold::archive
