#pragma once

// The PPMd variant I (revision 1) model with its range decoder: context tree,
// symbol statistics, secondary escape estimation and the sub-allocator that
// keeps the whole model inside one block of the declared size. The allocator
// is part of the format: when it runs out the model restarts or is cut down,
// and the decoder must do so at exactly the point the encoder did.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace tervold::archive::ppmd {

constexpr unsigned kMinOrder = 2;
constexpr unsigned kMaxOrder = 16;
constexpr unsigned kRestoreRestart = 0;
constexpr unsigned kRestoreCutOff = 1;

// Where the range decoder gets its bytes: the caller fills a buffer; past
// its end `refill` is asked for more, and returns false at the end of input.
struct ByteSource {
  const std::uint8_t* next = nullptr;
  const std::uint8_t* end = nullptr;
  void* owner = nullptr;
  bool (*refill)(void* owner, ByteSource& src) = nullptr;
  bool exhausted = false;  // a byte was asked for past the end of input

  std::uint8_t read() {
    if (next != end || (refill(owner, *this) && next != end)) return *next++;
    exhausted = true;
    return 0;
  }
};

class Model {
 public:
  // Takes `memory_size` bytes (zero pages from the system, touched only as the
  // model grows). ok() is false when the memory cannot be had.
  explicit Model(std::uint32_t memory_size);
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  bool ok() const { return memory_ != nullptr; }

  // Starts a stream: the model from scratch, then the range decoder's first
  // four bytes. False when those bytes cannot start a valid stream.
  bool start(unsigned max_order, unsigned restore_method, ByteSource& in);

  // The next symbol (0..255); -1 for the end mark; -2 for data that no
  // encoder could have written.
  int decode_symbol(ByteSource& in);

 private:
  // Tests drive the model from the encoding side through this.
  friend struct ModelTestAccess;

  struct See {
    std::uint16_t summ;
    std::uint8_t shift;
    std::uint8_t count;
  };
  struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  using Ref = std::uint32_t;

  // Raw access to the model block: contexts and states are addressed by
  // their byte offset in it, 0 meaning none.
  std::uint16_t ld16(Ref o) const;
  std::uint32_t ld32(Ref o) const;
  void st16(Ref o, std::uint16_t v);
  void st32(Ref o, std::uint32_t v);

  // A context: NumStats (symbols - 1), Flags, SummFreq, Stats, Suffix.
  std::uint8_t& num_stats(Ref c) { return base_[c]; }
  std::uint8_t& flags(Ref c) { return base_[c + 1]; }
  std::uint16_t summ_freq(Ref c) const { return ld16(c + 2); }
  void set_summ_freq(Ref c, unsigned v) { st16(c + 2, static_cast<std::uint16_t>(v)); }
  Ref stats(Ref c) const { return ld32(c + 4); }
  void set_stats(Ref c, Ref v) { st32(c + 4, v); }
  Ref suffix(Ref c) const { return ld32(c + 8); }
  void set_suffix(Ref c, Ref v) { st32(c + 8, v); }
  static Ref one_state(Ref c) { return c + 2; }

  // A state: Symbol, Freq, Successor (6 bytes, two to a unit).
  std::uint8_t& symbol(Ref s) { return base_[s]; }
  std::uint8_t& freq(Ref s) { return base_[s + 1]; }
  Ref successor(Ref s) const { return ld32(s + 2); }
  void set_successor(Ref s, Ref v) { st32(s + 2, v); }
  void copy_state(Ref to, Ref from);
  void swap_states(Ref a, Ref b);

  // Sub-allocator.
  unsigned i2u(unsigned indx) const { return indx2units_[indx]; }
  unsigned u2i(unsigned nu) const { return units2indx_[nu - 1]; }
  void insert_node(Ref node, unsigned indx);
  Ref remove_node(unsigned indx);
  void split_block(Ref ptr, unsigned old_indx, unsigned new_indx);
  void glue_free_blocks();
  Ref alloc_units_rare(unsigned indx);
  Ref alloc_units(unsigned indx);
  Ref alloc_context();
  Ref shrink_units(Ref old_ptr, unsigned old_nu, unsigned new_nu);
  void free_units(Ref ptr, unsigned nu) { insert_node(ptr, u2i(nu)); }
  void special_free_unit(Ref ptr);
  Ref move_units_up(Ref old_ptr, unsigned nu);
  void expand_text_area();
  std::uint32_t used_memory() const;
  void copy_units(Ref to, Ref from, unsigned nu);

  // Model.
  void restart_model();
  void refresh(Ref ctx, unsigned old_nu, unsigned scale);
  Ref cut_off(Ref ctx, unsigned order);
  void restore_model(Ref c1);
  Ref create_successors(bool skip, Ref s1, Ref c);
  Ref reduce_order(Ref s1, Ref c);
  void update_model();
  void rescale();
  void next_context();
  void update1();
  void update1_0();
  void update2();
  void update_bin();
  std::uint16_t* bin_summ();
  See* make_esc_freq(unsigned num_masked, std::uint32_t* esc_freq);

  // Range decoder.
  std::uint32_t threshold(std::uint32_t total) { return code_ / (range_ /= total); }
  // Inline, with the coder's state in locals: it runs once per symbol.
  void decode(std::uint32_t start, std::uint32_t size, ByteSource& in) {
    constexpr std::uint32_t kTop = 1u << 24;
    constexpr std::uint32_t kBot = 1u << 15;
    const std::uint32_t offset = start * range_;
    std::uint32_t low = low_ + offset;
    std::uint32_t code = code_ - offset;
    std::uint32_t range = range_ * size;
    for (;;) {
      if ((low ^ (low + range)) >= kTop) {
        if (range >= kBot) break;
        range = (0 - low) & (kBot - 1);
      }
      code = (code << 8) | in.read();
      range <<= 8;
      low <<= 8;
    }
    low_ = low;
    code_ = code;
    range_ = range;
  }

  std::unique_ptr<std::uint8_t, FreeDeleter> memory_;
  std::uint8_t* base_ = nullptr;
  std::uint32_t size_ = 0;

  Ref min_context_ = 0, max_context_ = 0, found_state_ = 0;
  unsigned order_fall_ = 0, init_esc_ = 0, prev_success_ = 0, max_order_ = 0;
  unsigned restore_method_ = 0;
  std::uint32_t run_length_ = 0, init_rl_ = 0;  // negative values, two's complement

  std::uint32_t glue_count_ = 0;
  Ref lo_unit_ = 0, hi_unit_ = 0, text_ = 0, units_start_ = 0;

  std::uint32_t range_ = 0, code_ = 0, low_ = 0;

  static constexpr unsigned kNumIndexes = 38;
  std::array<std::uint8_t, kNumIndexes> indx2units_{};
  std::array<std::uint8_t, 128> units2indx_{};
  std::array<Ref, kNumIndexes> free_list_{};
  std::array<std::uint32_t, kNumIndexes> stamps_{};
  std::array<std::uint8_t, 256> ns2bs_indx_{};
  std::array<std::uint8_t, 260> ns2indx_{};
  See dummy_see_{};
  std::array<std::array<See, 32>, 24> see_{};
  std::array<std::array<std::uint16_t, 64>, 25> bin_summ_{};
};

}  // namespace tervold::archive::ppmd
