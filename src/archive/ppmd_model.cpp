#include "archive/ppmd_model.h"

#include <cstring>

namespace tervold::archive::ppmd {
namespace {

constexpr std::uint32_t kUnitSize = 12;
constexpr unsigned kStateSize = 6;
constexpr unsigned kMaxFreq = 124;
constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kBinScale = 1u << (kIntBits + kPeriodBits);
constexpr std::uint32_t kEmptyNode = 0xFFFFFFFF;
// Bytes after the model block, so that a stray look one unit past the end
// (a free-block stamp, the root's suffix) reads zeros, never outside memory.
constexpr std::uint32_t kSlack = 64;

constexpr std::uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr std::uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                          0x64A1, 0x5ABC, 0x6632, 0x6051};

constexpr std::uint32_t u2b(unsigned nu) { return nu * kUnitSize; }

// The state of sym among the count states that start at p, or null: a model
// whose suffix lacks a symbol it should hold is broken. Two to a step, since
// the walk of a suffix's states runs for nearly every symbol decoded.
const std::uint8_t* find_state(const std::uint8_t* p, unsigned count, std::uint8_t sym) {
  for (; count >= 2; count -= 2, p += 2 * kStateSize) {
    if (p[0] == sym) return p;
    if (p[kStateSize] == sym) return p + kStateSize;
  }
  return count != 0 && p[0] == sym ? p : nullptr;
}
constexpr unsigned get_mean(unsigned prob) {
  return (prob + (1u << (kPeriodBits - 2))) >> kPeriodBits;
}

}  // namespace

Model::Model(std::uint32_t memory_size)
    : memory_(static_cast<std::uint8_t*>(std::calloc(size_t{memory_size} + kSlack, 1))),
      size_(memory_size) {
  base_ = memory_.get();
  unsigned k = 0;
  for (unsigned i = 0; i < kNumIndexes; ++i) {
    unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
    for (; step > 0; --step) units2indx_[k++] = static_cast<std::uint8_t>(i);
    indx2units_[i] = static_cast<std::uint8_t>(k);
  }
  ns2bs_indx_[0] = 0;
  ns2bs_indx_[1] = 2;
  for (unsigned i = 2; i < 11; ++i) ns2bs_indx_[i] = 4;
  for (unsigned i = 11; i < 256; ++i) ns2bs_indx_[i] = 6;
  unsigned m = 5, left = 1;
  for (unsigned i = 0; i < 5; ++i) ns2indx_[i] = static_cast<std::uint8_t>(i);
  for (unsigned i = 5; i < 260; ++i) {
    ns2indx_[i] = static_cast<std::uint8_t>(m);
    if (--left == 0) left = (++m) - 4;
  }
}

std::uint16_t Model::ld16(Ref o) const {
  std::uint16_t v;
  std::memcpy(&v, base_ + o, 2);
  return v;
}
std::uint32_t Model::ld32(Ref o) const {
  std::uint32_t v;
  std::memcpy(&v, base_ + o, 4);
  return v;
}
void Model::st16(Ref o, std::uint16_t v) { std::memcpy(base_ + o, &v, 2); }
void Model::st32(Ref o, std::uint32_t v) { std::memcpy(base_ + o, &v, 4); }

void Model::copy_state(Ref to, Ref from) {
  // Through a copy, so it stays a few moves rather than a call.
  std::uint8_t tmp[kStateSize];
  std::memcpy(tmp, base_ + from, kStateSize);
  std::memcpy(base_ + to, tmp, kStateSize);
}
void Model::swap_states(Ref a, Ref b) {
  std::uint8_t tmp[kStateSize];
  std::memcpy(tmp, base_ + a, kStateSize);
  std::memcpy(base_ + a, base_ + b, kStateSize);
  std::memcpy(base_ + b, tmp, kStateSize);
}
void Model::copy_units(Ref to, Ref from, unsigned nu) {
  std::memmove(base_ + to, base_ + from, u2b(nu));
}

// ---- Sub-allocator. A free block starts with a node: stamp, next, units.

void Model::insert_node(Ref node, unsigned indx) {
  st32(node, kEmptyNode);
  st32(node + 4, free_list_[indx]);
  st32(node + 8, i2u(indx));
  free_list_[indx] = node;
  ++stamps_[indx];
}

Model::Ref Model::remove_node(unsigned indx) {
  Ref node = free_list_[indx];
  free_list_[indx] = ld32(node + 4);
  --stamps_[indx];
  return node;
}

void Model::split_block(Ref ptr, unsigned old_indx, unsigned new_indx) {
  unsigned nu = i2u(old_indx) - i2u(new_indx);
  ptr += u2b(i2u(new_indx));
  unsigned i = u2i(nu);
  if (i2u(i) != nu) {
    unsigned k = i2u(--i);
    insert_node(ptr + u2b(k), nu - k - 1);
  }
  insert_node(ptr, i);
}

void Model::glue_free_blocks() {
  // Chains every free block through its next field (head first), merging
  // each with the free blocks that follow it in memory, then files the
  // merged blocks into the size lists again.
  Ref head = 0;
  Ref prev = 0;  // next-field offset of the last kept block; 0 = head
  auto link = [&](Ref v) {
    if (prev == 0) {
      head = v;
    } else {
      st32(prev, v);
    }
  };
  glue_count_ = 1u << 13;
  stamps_.fill(0);
  if (lo_unit_ != hi_unit_) st32(lo_unit_, 0);  // stops a merge at the unused gap

  for (unsigned i = 0; i < kNumIndexes; ++i) {
    Ref next = free_list_[i];
    free_list_[i] = 0;
    while (next != 0) {
      Ref node = next;
      std::uint32_t nu = ld32(node + 8);
      link(next);
      next = ld32(node + 4);
      if (nu != 0) {
        prev = node + 4;
        for (;;) {
          Ref node2 = node + nu * kUnitSize;
          if (node2 >= size_ || ld32(node2) != kEmptyNode) break;
          nu += ld32(node2 + 8);
          st32(node2 + 8, 0);
          st32(node + 8, nu);
        }
      }
    }
  }
  link(0);

  while (head != 0) {
    Ref node = head;
    std::uint32_t nu = ld32(node + 8);
    head = ld32(node + 4);
    if (nu == 0) continue;
    for (; nu > 128; nu -= 128, node += u2b(128)) insert_node(node, kNumIndexes - 1);
    unsigned i = u2i(nu);
    if (i2u(i) != nu) {
      unsigned k = i2u(--i);
      insert_node(node + u2b(k), nu - k - 1);
    }
    insert_node(node, i);
  }
}

Model::Ref Model::alloc_units_rare(unsigned indx) {
  if (glue_count_ == 0) {
    glue_free_blocks();
    if (free_list_[indx] != 0) return remove_node(indx);
  }
  unsigned i = indx;
  do {
    if (++i == kNumIndexes) {
      std::uint32_t num_bytes = u2b(i2u(indx));
      --glue_count_;
      if (units_start_ - text_ > num_bytes) {
        units_start_ -= num_bytes;
        return units_start_;
      }
      return 0;
    }
  } while (free_list_[i] == 0);
  Ref r = remove_node(i);
  split_block(r, i, indx);
  return r;
}

Model::Ref Model::alloc_units(unsigned indx) {
  if (free_list_[indx] != 0) return remove_node(indx);
  std::uint32_t num_bytes = u2b(i2u(indx));
  if (num_bytes <= hi_unit_ - lo_unit_) {
    Ref r = lo_unit_;
    lo_unit_ += num_bytes;
    return r;
  }
  return alloc_units_rare(indx);
}

Model::Ref Model::alloc_context() {
  if (hi_unit_ != lo_unit_) return hi_unit_ -= kUnitSize;
  if (free_list_[0] != 0) return remove_node(0);
  return alloc_units_rare(0);
}

Model::Ref Model::shrink_units(Ref old_ptr, unsigned old_nu, unsigned new_nu) {
  unsigned i0 = u2i(old_nu);
  unsigned i1 = u2i(new_nu);
  if (i0 == i1) return old_ptr;
  if (free_list_[i1] != 0) {
    Ref ptr = remove_node(i1);
    copy_units(ptr, old_ptr, new_nu);
    insert_node(old_ptr, i0);
    return ptr;
  }
  split_block(old_ptr, i0, i1);
  return old_ptr;
}

void Model::special_free_unit(Ref ptr) {
  if (ptr != units_start_) {
    insert_node(ptr, 0);
  } else {
    units_start_ += kUnitSize;
  }
}

Model::Ref Model::move_units_up(Ref old_ptr, unsigned nu) {
  unsigned indx = u2i(nu);
  if (old_ptr > units_start_ + 16 * 1024 || old_ptr > free_list_[indx]) return old_ptr;
  Ref ptr = remove_node(indx);
  copy_units(ptr, old_ptr, nu);
  if (old_ptr != units_start_) {
    insert_node(old_ptr, indx);
  } else {
    units_start_ += u2b(i2u(indx));
  }
  return ptr;
}

void Model::expand_text_area() {
  // Free blocks right at the start of the units area go back to the text
  // area; they are marked, then dropped from their lists.
  std::array<std::uint32_t, kNumIndexes> count{};
  if (lo_unit_ != hi_unit_) st32(lo_unit_, 0);
  Ref node = units_start_;
  while (node < size_ && ld32(node) == kEmptyNode) {
    std::uint32_t nu = ld32(node + 8);
    if (nu == 0 || nu > 128) break;
    st32(node, 0);
    ++count[u2i(nu)];
    node += u2b(nu);
  }
  units_start_ = node;

  for (unsigned i = 0; i < kNumIndexes; ++i) {
    Ref field = 0;  // offset of the next field that points at `cur`; 0 = the list head
    auto get = [&]() { return field == 0 ? free_list_[i] : ld32(field); };
    auto set = [&](Ref v) {
      if (field == 0) {
        free_list_[i] = v;
      } else {
        st32(field, v);
      }
    };
    while (count[i] != 0) {
      Ref cur = get();
      while (ld32(cur) == 0) {
        set(ld32(cur + 4));
        cur = get();
        --stamps_[i];
        if (--count[i] == 0) break;
      }
      field = cur + 4;
    }
  }
}

std::uint32_t Model::used_memory() const {
  std::uint32_t v = 0;
  for (unsigned i = 0; i < kNumIndexes; ++i) v += stamps_[i] * indx2units_[i];
  return size_ - (hi_unit_ - lo_unit_) - (units_start_ - text_) - u2b(v);
}

// ---- Model.

void Model::restart_model() {
  free_list_.fill(0);
  stamps_.fill(0);
  text_ = 0;
  hi_unit_ = text_ + size_;
  lo_unit_ = units_start_ = hi_unit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
  glue_count_ = 0;

  order_fall_ = max_order_;
  init_rl_ =
      static_cast<std::uint32_t>(-static_cast<std::int32_t>(max_order_ < 12 ? max_order_ : 12) - 1);
  run_length_ = init_rl_;
  prev_success_ = 0;

  hi_unit_ -= kUnitSize;
  min_context_ = max_context_ = hi_unit_;
  set_suffix(min_context_, 0);
  num_stats(min_context_) = 255;
  flags(min_context_) = 0;
  set_summ_freq(min_context_, 256 + 1);
  found_state_ = lo_unit_;
  set_stats(min_context_, lo_unit_);
  lo_unit_ += u2b(256 / 2);
  for (unsigned i = 0; i < 256; ++i) {
    Ref s = found_state_ + i * kStateSize;
    symbol(s) = static_cast<std::uint8_t>(i);
    freq(s) = 1;
    set_successor(s, 0);
  }

  // Each row starts from the escape estimate of the highest frequency that
  // maps to it.
  for (unsigned row = 0, i = 0; row < 25; ++row) {
    while (ns2indx_[i] == row) ++i;
    for (unsigned k = 0; k < 8; ++k) {
      auto val = static_cast<std::uint16_t>(kBinScale - kInitBinEsc[k] / (i + 1));
      for (unsigned m = 0; m < 64; m += 8) bin_summ_[row][k + m] = val;
    }
  }
  // Likewise for the escape estimators, by the symbol count of a row.
  for (unsigned row = 0, i = 0; row < 24; ++row) {
    while (ns2indx_[i + 3] == row + 3) ++i;
    for (See& s : see_[row]) {
      s.shift = kPeriodBits - 4;
      s.summ = static_cast<std::uint16_t>((2 * i + 5) << s.shift);
      s.count = 7;
    }
  }
}

bool Model::start(unsigned max_order, unsigned restore_method, ByteSource& in) {
  max_order_ = max_order;
  restore_method_ = restore_method;
  restart_model();
  dummy_see_.shift = kPeriodBits;
  dummy_see_.summ = 0;
  dummy_see_.count = 64;

  low_ = 0;
  range_ = 0xFFFFFFFF;
  code_ = 0;
  for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | in.read();
  return code_ < 0xFFFFFFFF && !in.exhausted;
}

void Model::refresh(Ref ctx, unsigned old_nu, unsigned scale) {
  unsigned i = num_stats(ctx);
  Ref s = shrink_units(stats(ctx), old_nu, (i + 2) >> 1);
  set_stats(ctx, s);
  unsigned fl = (flags(ctx) & (0x10 + 0x04 * scale)) + 0x08 * (symbol(s) >= 0x40);
  std::uint32_t esc = summ_freq(ctx) - freq(s);
  freq(s) = static_cast<std::uint8_t>((freq(s) + scale) >> scale);
  std::uint32_t sum = freq(s);
  do {
    s += kStateSize;
    esc -= freq(s);
    freq(s) = static_cast<std::uint8_t>((freq(s) + scale) >> scale);
    sum += freq(s);
    fl |= 0x08 * (symbol(s) >= 0x40);
  } while (--i);
  set_summ_freq(ctx, sum + ((esc + scale) >> scale));
  flags(ctx) = static_cast<std::uint8_t>(fl);
}

Model::Ref Model::cut_off(Ref ctx, unsigned order) {
  if (num_stats(ctx) == 0) {
    Ref s = one_state(ctx);
    if (successor(s) >= units_start_) {
      if (order < max_order_) {
        set_successor(s, cut_off(successor(s), order + 1));
      } else {
        set_successor(s, 0);
      }
      if (successor(s) != 0 || order <= 9) return ctx;
    }
    special_free_unit(ctx);
    return 0;
  }

  unsigned tmp = (num_stats(ctx) + 2u) >> 1;
  set_stats(ctx, move_units_up(stats(ctx), tmp));
  int i = num_stats(ctx);
  for (Ref s = stats(ctx) + static_cast<Ref>(i) * kStateSize;; s -= kStateSize) {
    if (successor(s) < units_start_) {
      Ref s2 = stats(ctx) + static_cast<Ref>(i--) * kStateSize;
      set_successor(s, 0);
      swap_states(s, s2);
    } else if (order < max_order_) {
      set_successor(s, cut_off(successor(s), order + 1));
    } else {
      set_successor(s, 0);
    }
    if (s == stats(ctx)) break;
  }

  if (i != num_stats(ctx) && order != 0) {
    num_stats(ctx) = static_cast<std::uint8_t>(i);
    Ref s = stats(ctx);
    if (i < 0) {
      free_units(s, tmp);
      special_free_unit(ctx);
      return 0;
    }
    if (i == 0) {
      flags(ctx) = static_cast<std::uint8_t>((flags(ctx) & 0x10) + 0x08 * (symbol(s) >= 0x40));
      copy_state(one_state(ctx), s);
      free_units(s, tmp);
      Ref o = one_state(ctx);
      freq(o) = static_cast<std::uint8_t>((freq(o) + 11u) >> 3);
    } else {
      refresh(ctx, tmp, summ_freq(ctx) > 16 * static_cast<unsigned>(i));
    }
  }
  return ctx;
}

void Model::restore_model(Ref c1) {
  text_ = 0;
  Ref c = max_context_;
  for (; c != c1; c = suffix(c)) {
    if (--num_stats(c) == 0) {
      Ref s = stats(c);
      flags(c) = static_cast<std::uint8_t>((flags(c) & 0x10) + 0x08 * (symbol(s) >= 0x40));
      copy_state(one_state(c), s);
      special_free_unit(s);
      Ref o = one_state(c);
      freq(o) = static_cast<std::uint8_t>((freq(o) + 11u) >> 3);
    } else {
      refresh(c, (num_stats(c) + 3u) >> 1, 0);
    }
  }
  for (; c != min_context_; c = suffix(c)) {
    if (num_stats(c) == 0) {
      Ref o = one_state(c);
      freq(o) = static_cast<std::uint8_t>(freq(o) - (freq(o) >> 1));
    } else {
      set_summ_freq(c, summ_freq(c) + 4u);
      if (summ_freq(c) > 128 + 4 * num_stats(c)) refresh(c, (num_stats(c) + 2u) >> 1, 1);
    }
  }

  if (restore_method_ == kRestoreRestart || used_memory() < (size_ >> 1)) {
    restart_model();
  } else {
    while (suffix(max_context_) != 0) max_context_ = suffix(max_context_);
    do {
      cut_off(max_context_, 0);
      expand_text_area();
    } while (used_memory() > 3 * (size_ >> 2));
    glue_count_ = 0;
    order_fall_ = max_order_;
  }
  min_context_ = max_context_;
}

Model::Ref Model::create_successors(bool skip, Ref s1, Ref c) {
  const Ref up_branch = successor(found_state_);
  const std::uint8_t fsym = symbol(found_state_);
  Ref ps[kMaxOrder + 1];
  unsigned num_ps = 0;
  if (!skip) ps[num_ps++] = found_state_;

  while (suffix(c) != 0) {
    Ref s;
    c = suffix(c);
    if (s1 != 0) {
      s = s1;
      s1 = 0;
    } else if (num_stats(c) != 0) {
      const std::uint8_t* p = find_state(base_ + stats(c), num_stats(c) + 1u, fsym);
      if (p == nullptr) return 0;
      s = static_cast<Ref>(p - base_);
      if (freq(s) < kMaxFreq - 9) {
        ++freq(s);
        set_summ_freq(c, summ_freq(c) + 1u);
      }
    } else {
      s = one_state(c);
      if (num_stats(suffix(c)) == 0 && freq(s) < 24) ++freq(s);
    }
    Ref succ = successor(s);
    if (succ != up_branch) {
      c = succ;
      break;
    }
    if (num_ps == kMaxOrder + 1) return 0;
    ps[num_ps++] = s;
  }
  if (num_ps == 0) return c;

  const std::uint8_t up_symbol = base_[up_branch];
  const auto fl = static_cast<std::uint8_t>(0x10 * (fsym >= 0x40) + 0x08 * (up_symbol >= 0x40));
  std::uint8_t up_freq;
  if (num_stats(c) == 0) {
    up_freq = freq(one_state(c));
  } else {
    if (c <= text_) return 0;  // not a context: only a position in the text
    Ref s = stats(c);
    for (unsigned n = num_stats(c); symbol(s) != up_symbol; s += kStateSize) {
      if (n-- == 0) return 0;
    }
    std::uint32_t cf = freq(s) - 1u;
    std::uint32_t s0 = summ_freq(c) - num_stats(c) - cf;
    if (s0 == 0) return 0;
    up_freq =
        static_cast<std::uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((cf + 2 * s0 - 3) / s0)));
  }

  do {
    Ref c1 = alloc_context();
    if (c1 == 0) return 0;
    num_stats(c1) = 0;
    flags(c1) = fl;
    Ref o = one_state(c1);
    symbol(o) = up_symbol;
    freq(o) = up_freq;
    set_successor(o, up_branch + 1);
    set_suffix(c1, c);
    set_successor(ps[--num_ps], c1);
    c = c1;
  } while (num_ps != 0);
  return c;
}

Model::Ref Model::reduce_order(Ref s1, Ref c) {
  Ref s = 0;
  const Ref c1 = c;
  const Ref up_branch = text_;
  const std::uint8_t fsym = symbol(found_state_);

  set_successor(found_state_, up_branch);
  ++order_fall_;
  for (;;) {
    if (s1 != 0) {
      c = suffix(c);
      s = s1;
      s1 = 0;
    } else {
      if (suffix(c) == 0) return c;
      c = suffix(c);
      if (num_stats(c) != 0) {
        s = stats(c);
        for (unsigned n = num_stats(c); symbol(s) != fsym; s += kStateSize) {
          if (n-- == 0) return 0;
        }
        if (freq(s) < kMaxFreq - 9) {
          freq(s) = static_cast<std::uint8_t>(freq(s) + 2);
          set_summ_freq(c, summ_freq(c) + 2u);
        }
      } else {
        s = one_state(c);
        freq(s) = static_cast<std::uint8_t>(freq(s) + (freq(s) < 32));
      }
    }
    if (successor(s) != 0) break;
    set_successor(s, up_branch);
    ++order_fall_;
  }

  if (successor(s) <= up_branch) {
    Ref saved = found_state_;
    found_state_ = s;
    Ref succ = create_successors(false, 0, c);
    set_successor(s, succ);
    found_state_ = saved;
  }
  if (order_fall_ == 1 && c1 == max_context_) {
    set_successor(found_state_, successor(s));
    --text_;
  }
  return successor(s);
}

void Model::update_model() {
  const Ref fs = found_state_;
  Ref f_successor = successor(fs);
  const unsigned f_freq = freq(fs);
  const std::uint8_t f_symbol = symbol(fs);
  Ref s = 0;

  if (f_freq < kMaxFreq / 4 && suffix(min_context_) != 0) {
    Ref c = suffix(min_context_);
    if (num_stats(c) == 0) {
      s = one_state(c);
      if (freq(s) < 32) ++freq(s);
    } else {
      s = stats(c);
      if (symbol(s) != f_symbol) {
        const std::uint8_t* p = find_state(base_ + s + kStateSize, num_stats(c), f_symbol);
        if (p == nullptr) {  // the suffix lacks the symbol: a broken model
          restart_model();
          return;
        }
        s = static_cast<Ref>(p - base_);
        if (freq(s) >= freq(s - kStateSize)) {
          swap_states(s, s - kStateSize);
          s -= kStateSize;
        }
      }
      if (freq(s) < kMaxFreq - 9) {
        freq(s) = static_cast<std::uint8_t>(freq(s) + 2);
        set_summ_freq(c, summ_freq(c) + 2u);
      }
    }
  }

  Ref c = max_context_;
  if (order_fall_ == 0 && f_successor != 0) {
    Ref cs = create_successors(true, s, min_context_);
    if (cs == 0) {
      set_successor(fs, 0);
      restore_model(c);
    } else {
      set_successor(fs, cs);
      max_context_ = cs;
    }
    return;
  }

  base_[text_++] = f_symbol;
  Ref succ = text_;
  if (text_ >= units_start_) {
    restore_model(c);
    return;
  }

  if (f_successor == 0) {
    Ref cs = reduce_order(s, min_context_);
    if (cs == 0) {
      restore_model(c);
      return;
    }
    f_successor = cs;
  } else if (f_successor < units_start_) {
    Ref cs = create_successors(false, s, min_context_);
    if (cs == 0) {
      restore_model(c);
      return;
    }
    f_successor = cs;
  }

  if (--order_fall_ == 0) {
    succ = f_successor;
    text_ -= (max_context_ != min_context_);
  }

  const unsigned ns = num_stats(min_context_);
  const std::uint32_t s0 = summ_freq(min_context_) - ns - f_freq;
  const auto flag = static_cast<std::uint8_t>(0x08 * (f_symbol >= 0x40));

  for (; c != min_context_; c = suffix(c)) {
    const unsigned ns1 = num_stats(c);
    if (ns1 != 0) {
      if ((ns1 & 1) != 0) {
        unsigned old_nu = (ns1 + 1) >> 1;
        unsigned i = u2i(old_nu);
        if (i != u2i(old_nu + 1)) {
          Ref ptr = alloc_units(i + 1);
          if (ptr == 0) {
            restore_model(c);
            return;
          }
          Ref old = stats(c);
          copy_units(ptr, old, old_nu);
          insert_node(old, i);
          set_stats(c, ptr);
        }
      }
      set_summ_freq(c, summ_freq(c) + (3 * ns1 + 1 < ns));
    } else {
      Ref s2 = alloc_units(0);
      if (s2 == 0) {
        restore_model(c);
        return;
      }
      copy_state(s2, one_state(c));
      set_stats(c, s2);
      if (freq(s2) < kMaxFreq / 4 - 1) {
        freq(s2) = static_cast<std::uint8_t>(freq(s2) << 1);
      } else {
        freq(s2) = kMaxFreq - 4;
      }
      set_summ_freq(c, freq(s2) + init_esc_ + (ns > 2));
    }
    std::uint32_t cf = 2 * f_freq * (summ_freq(c) + 6u);
    std::uint32_t sf = s0 + summ_freq(c);
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      set_summ_freq(c, summ_freq(c) + 4u);
    } else {
      cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
      set_summ_freq(c, summ_freq(c) + cf);
    }
    Ref s2 = stats(c) + (ns1 + 1) * kStateSize;
    set_successor(s2, succ);
    symbol(s2) = f_symbol;
    freq(s2) = static_cast<std::uint8_t>(cf);
    flags(c) |= flag;
    num_stats(c) = static_cast<std::uint8_t>(ns1 + 1);
  }
  max_context_ = min_context_ = f_successor;
}

void Model::rescale() {
  const Ref mc = min_context_;
  const Ref first = stats(mc);
  Ref s = found_state_;
  std::uint8_t tmp[kStateSize];
  if (s != first) {  // the found symbol moves to the front
    std::memcpy(tmp, base_ + s, kStateSize);
    std::memmove(base_ + first + kStateSize, base_ + first, s - first);
    std::memcpy(base_ + first, tmp, kStateSize);
    s = first;
  }
  std::uint32_t esc = summ_freq(mc) - freq(s);
  freq(s) = static_cast<std::uint8_t>(freq(s) + 4);
  const unsigned adder = order_fall_ != 0;
  freq(s) = static_cast<std::uint8_t>((freq(s) + adder) >> 1);
  std::uint32_t sum = freq(s);

  unsigned i = num_stats(mc);
  do {
    s += kStateSize;
    esc -= freq(s);
    freq(s) = static_cast<std::uint8_t>((freq(s) + adder) >> 1);
    sum += freq(s);
    if (freq(s) > freq(s - kStateSize)) {  // keep the list sorted by frequency
      Ref s1 = s;
      std::memcpy(tmp, base_ + s1, kStateSize);
      do {
        copy_state(s1, s1 - kStateSize);
        s1 -= kStateSize;
      } while (s1 != first && tmp[1] > freq(s1 - kStateSize));
      std::memcpy(base_ + s1, tmp, kStateSize);
    }
  } while (--i);

  if (freq(s) == 0) {
    const unsigned num_stats0 = num_stats(mc);
    i = 0;
    do {
      ++i;
      s -= kStateSize;
    } while (freq(s) == 0);
    esc += i;
    num_stats(mc) = static_cast<std::uint8_t>(num_stats(mc) - i);
    if (num_stats(mc) == 0) {
      std::memcpy(tmp, base_ + first, kStateSize);
      unsigned f = (2 * tmp[1] + esc - 1) / esc;
      if (f > kMaxFreq / 3) f = kMaxFreq / 3;
      tmp[1] = static_cast<std::uint8_t>(f);
      insert_node(first, u2i((num_stats0 + 2) >> 1));
      flags(mc) = static_cast<std::uint8_t>((flags(mc) & 0x10) + 0x08 * (tmp[0] >= 0x40));
      found_state_ = one_state(mc);
      std::memcpy(base_ + found_state_, tmp, kStateSize);
      return;
    }
    unsigned n0 = (num_stats0 + 2) >> 1;
    unsigned n1 = (num_stats(mc) + 2u) >> 1;
    if (n0 != n1) set_stats(mc, shrink_units(first, n0, n1));
    flags(mc) &= static_cast<std::uint8_t>(~0x08);
    s = stats(mc);
    flags(mc) |= static_cast<std::uint8_t>(0x08 * (symbol(s) >= 0x40));
    i = num_stats(mc);
    do {
      s += kStateSize;
      flags(mc) |= static_cast<std::uint8_t>(0x08 * (symbol(s) >= 0x40));
    } while (--i);
  }
  set_summ_freq(mc, sum + esc - (esc >> 1));
  flags(mc) |= 0x04;
  found_state_ = stats(mc);
}

void Model::next_context() {
  Ref c = successor(found_state_);
  if (order_fall_ == 0 && c > text_) {
    min_context_ = max_context_ = c;
  } else {
    update_model();
    min_context_ = max_context_;
  }
}

void Model::update1() {
  Ref s = found_state_;
  freq(s) = static_cast<std::uint8_t>(freq(s) + 4);
  set_summ_freq(min_context_, summ_freq(min_context_) + 4u);
  if (freq(s) > freq(s - kStateSize)) {
    swap_states(s, s - kStateSize);
    found_state_ = s -= kStateSize;
    if (freq(s) > kMaxFreq) rescale();
  }
  next_context();
}

void Model::update1_0() {
  prev_success_ = (2u * freq(found_state_) >= summ_freq(min_context_));
  run_length_ += prev_success_;
  set_summ_freq(min_context_, summ_freq(min_context_) + 4u);
  freq(found_state_) = static_cast<std::uint8_t>(freq(found_state_) + 4);
  if (freq(found_state_) > kMaxFreq) rescale();
  next_context();
}

void Model::update_bin() {
  freq(found_state_) = static_cast<std::uint8_t>(freq(found_state_) + (freq(found_state_) < 196));
  prev_success_ = 1;
  ++run_length_;
  next_context();
}

void Model::update2() {
  set_summ_freq(min_context_, summ_freq(min_context_) + 4u);
  freq(found_state_) = static_cast<std::uint8_t>(freq(found_state_) + 4);
  if (freq(found_state_) > kMaxFreq) rescale();
  run_length_ = init_rl_;
  update_model();
  min_context_ = max_context_;
}

std::uint16_t* Model::bin_summ() {
  Ref o = one_state(min_context_);
  unsigned row = ns2indx_[freq(o) - 1u];
  unsigned col = ns2bs_indx_[num_stats(suffix(min_context_))] + prev_success_ +
                 flags(min_context_) + ((run_length_ >> 26) & 0x20);
  // Rows and columns past the table never occur in a consistent model; the
  // clamp only keeps a broken one inside memory.
  return &bin_summ_[row < 25 ? row : 24][col & 63];
}

Model::See* Model::make_esc_freq(unsigned num_masked, std::uint32_t* esc_freq) {
  const unsigned ns = num_stats(min_context_);
  if (ns == 0xFF) {
    *esc_freq = 1;
    return &dummy_see_;
  }
  unsigned row = ns2indx_[ns + 2] - 3u;
  unsigned col = (summ_freq(min_context_) > 11 * (ns + 1)) +
                 2 * (2 * ns < num_stats(suffix(min_context_)) + num_masked) + flags(min_context_);
  See* see = &see_[row][col & 31];
  unsigned r = see->summ >> see->shift;
  see->summ = static_cast<std::uint16_t>(see->summ - r);
  *esc_freq = r + (r == 0);
  return see;
}

int Model::decode_symbol(ByteSource& in) {
  // The block is char data, so any store (into the block or a field of this
  // object) could, for the compiler, change base_: a local pointer spares
  // the reload on every access.
  const std::uint8_t* const base = base_;
  std::uint8_t char_mask[256];
  const Ref mc = min_context_;
  if (base[mc] != 0) {
    Ref s = stats(mc);
    const std::uint32_t total = summ_freq(mc);
    if (total == 0 || total > range_) return -2;
    const std::uint32_t count = threshold(total);
    const std::uint8_t* p = base + s;
    std::uint32_t hi_cnt = p[1];
    if (count < hi_cnt) {
      decode(0, hi_cnt, in);
      found_state_ = s;
      int sym = p[0];
      update1_0();
      return sym;
    }
    prev_success_ = 0;
    unsigned i = base[mc];
    do {
      p += kStateSize;
      if ((hi_cnt += p[1]) > count) {
        decode(hi_cnt - p[1], p[1], in);
        found_state_ = static_cast<Ref>(p - base);
        int sym = p[0];
        update1();
        return sym;
      }
    } while (--i);
    if (count >= total) return -2;
    decode(hi_cnt, total - hi_cnt, in);
    std::memset(char_mask, 0xFF, sizeof(char_mask));
    char_mask[p[0]] = 0;
    i = base[mc];
    do {
      p -= kStateSize;
      char_mask[p[0]] = 0;
    } while (--i);
  } else {
    std::uint16_t* prob = bin_summ();
    range_ >>= 14;
    if (range_ == 0) return -2;
    if (code_ / range_ < *prob) {
      decode(0, *prob, in);
      *prob = static_cast<std::uint16_t>(*prob + (1u << kIntBits) - get_mean(*prob));
      found_state_ = one_state(min_context_);
      int sym = symbol(found_state_);
      update_bin();
      return sym;
    }
    decode(*prob, kBinScale - *prob, in);
    *prob = static_cast<std::uint16_t>(*prob - get_mean(*prob));
    init_esc_ = kExpEscape[*prob >> 10];
    std::memset(char_mask, 0xFF, sizeof(char_mask));
    char_mask[symbol(one_state(min_context_))] = 0;
    prev_success_ = 0;
  }

  for (;;) {
    const unsigned num_masked = num_stats(min_context_);
    do {
      ++order_fall_;
      if (suffix(min_context_) == 0) return -1;
      min_context_ = suffix(min_context_);
    } while (num_stats(min_context_) == num_masked);
    if (num_stats(min_context_) < num_masked) return -2;

    // The unmasked states' total, without a branch on the mask (a mask byte
    // is 0 or 0xFF, and which it is falls at random): a walk of every state
    // costs less than one that stops early on a guess.
    const std::uint8_t* const first = base + stats(min_context_);
    const unsigned states = base[min_context_] + 1u;
    std::uint32_t hi_cnt = 0, hi_cnt2 = 0;
    const std::uint8_t* p = first;
    for (unsigned k = states / 2; k != 0; --k, p += 2 * kStateSize) {
      hi_cnt += p[1] & char_mask[p[0]];
      hi_cnt2 += p[kStateSize + 1] & char_mask[p[kStateSize]];
    }
    if ((states & 1) != 0) hi_cnt += p[1] & char_mask[p[0]];
    hi_cnt += hi_cnt2;

    std::uint32_t freq_sum;
    See* see = make_esc_freq(num_masked, &freq_sum);
    freq_sum += hi_cnt;
    if (freq_sum > range_) return -2;
    const std::uint32_t count = threshold(freq_sum);

    if (count < hi_cnt) {
      // Ends inside the context: the unmasked states' total exceeds count.
      p = first;
      std::uint32_t below = 0;
      for (;;) {
        const std::uint32_t f = p[1] & char_mask[p[0]];
        if (below + f > count) break;
        below += f;
        p += kStateSize;
      }
      decode(below, p[1], in);
      if (see->shift < kPeriodBits && --see->count == 0) {
        see->summ = static_cast<std::uint16_t>(see->summ << 1);
        see->count = static_cast<std::uint8_t>(3 << see->shift++);
      }
      found_state_ = static_cast<Ref>(p - base);
      int sym = p[0];
      update2();
      return sym;
    }
    if (count >= freq_sum) return -2;
    decode(hi_cnt, freq_sum - hi_cnt, in);
    see->summ = static_cast<std::uint16_t>(see->summ + freq_sum);
    // Every symbol of this context is now ruled out.
    for (p = first; p != first + states * kStateSize; p += kStateSize) char_mask[p[0]] = 0;
  }
}

}  // namespace tervold::archive::ppmd
