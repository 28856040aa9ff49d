/*
 * Turns bytes into a PPMd stream by looking each one up in the model and narrowing a range coder's
 * interval to its share. encode writes the parameter word, starts the model, passes every byte to
 * encode_symbol, then adds the end mark and flushes the coder. Each symbol is coded with the
 * frequencies as they stand before the model is updated, because a decoder knows only those when
 * it reads the symbol.
 */
#pragma once

// A PPMd variant I encoder for tests, driving the decoder's own model from the
// encoding side. 7zz writes ZIP PPMd only with the restart method; with this,
// streams that use the cut-off method (1) can be made and handed to 7zz's
// decoder, the reference, to show both models agree when memory runs out.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "archive/ppmd_model.h"

namespace tervold::archive::ppmd {

struct ModelTestAccess {
  // The ZIP method 98 stream (parameter word included) for `data`.
  static std::string encode(std::string_view data, unsigned order, unsigned memory_mib,
                            unsigned restore) {
    Model m(static_cast<std::uint32_t>(memory_mib) << 20);
    if (!m.ok()) throw std::runtime_error("no memory for the model");
    // Order 16, 1 MiB and method 1 give 15 | 0 | 0x1000 = 0x100F, written as 0F 10. Nothing is
    // checked here: an order above 16 or more than 256 MiB would spill into the next field.
    const unsigned word = (order - 1) | ((memory_mib - 1) << 4) | (restore << 12);
    Encoder e;
    e.out.push_back(static_cast<char>(word & 0xFF));
    e.out.push_back(static_cast<char>(word >> 8));
    // Start the model without a decoder: four zero bytes are never read.
    std::uint8_t zeros[4] = {};
    ByteSource src;
    src.next = zeros;
    src.end = zeros + 4;
    m.start(order, restore, src);
    for (char c : data) encode_symbol(m, e, static_cast<std::uint8_t>(c));
    encode_symbol(m, e, kEndMark);  // 7-Zip writes it and checks for it
    // Pushes out the four bytes still held in low.
    for (int i = 0; i < 4; ++i) e.shift();
    return e.out;
  }

 private:
  struct Encoder {
    std::uint32_t low = 0, range = 0xFFFFFFFF;
    std::string out;
    void shift() {
      out.push_back(static_cast<char>(low >> 24));
      low <<= 8;
    }
    void normalize() {
      for (;;) {
        // A top byte that low and low + range share is settled and can go out. If they differ
        // while range is under 2^15, range is cut to end at the next multiple of 2^15, so no carry
        // can reach bytes already written: low 0x12FFFFF0 with range 0x100 gets range 0x10, and
        // 0x12 goes out.
        if ((low ^ (low + range)) >= (1u << 24)) {
          if (range >= (1u << 15)) break;
          range = (0 - low) & ((1u << 15) - 1);
        }
        shift();
        range <<= 8;
      }
    }
    void encode(std::uint32_t start, std::uint32_t size, std::uint32_t total) {
      // normalize leaves range at 2^15 or more, so a total up to that never makes it zero.
      range /= total;
      low += start * range;
      range *= size;
      normalize();
    }
    // p is the share of false out of 2^14; it must lie strictly between 0 and 2^14, or one outcome
    // would get an empty range.
    void bit(bool one, std::uint32_t p) {
      range >>= 14;
      if (one) {
        low += p * range;
        range *= (1u << 14) - p;
      } else {
        range *= p;
      }
      normalize();
    }
  };

  // An escape from the order-0 context: no byte, the end of the data.
  static constexpr int kEndMark = -1;

  static void encode_symbol(Model& m, Encoder& e, int sym) {
    using Ref = Model::Ref;
    std::uint8_t mask[256];
    std::memset(mask, 0xFF, sizeof(mask));
    Ref mc = m.min_context_;
    // num_stats is the number of symbols less one, so zero means a context with a single symbol,
    // coded as a yes or no bit.
    if (m.num_stats(mc) != 0) {
      Ref s = m.stats(mc);
      const std::uint32_t total = m.summ_freq(mc);
      if (m.symbol(s) == sym) {
        e.encode(0, m.freq(s), total);
        m.found_state_ = s;
        m.update1_0();
        return;
      }
      m.prev_success_ = 0;
      std::uint32_t sum = m.freq(s);
      mask[m.symbol(s)] = 0;
      for (unsigned i = m.num_stats(mc); i > 0; --i) {
        s += 6;
        if (m.symbol(s) == sym) {
          e.encode(sum, m.freq(s), total);
          m.found_state_ = s;
          m.update1();
          return;
        }
        sum += m.freq(s);
        mask[m.symbol(s)] = 0;
      }
      // The escape takes what the symbols leave of the total: frequencies 5 and 3 in a total of 10
      // give it start 8 and size 2.
      e.encode(sum, total - sum, total);
    } else {
      std::uint16_t* prob = m.bin_summ();
      Ref s = Model::one_state(mc);
      // From 8192 the mean is 64, so a hit raises the probability to 8256 and a miss lowers it to
      // 8128.
      const unsigned mean = (*prob + 32u) >> 7;
      if (m.symbol(s) == sym) {
        e.bit(false, *prob);
        *prob = static_cast<std::uint16_t>(*prob + 128 - mean);
        m.found_state_ = s;
        m.update_bin();
        return;
      }
      e.bit(true, *prob);
      *prob = static_cast<std::uint16_t>(*prob - mean);
      static constexpr std::uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4,
                                                      4,  3,  3, 3, 2, 2, 2, 2};
      m.init_esc_ = kExpEscape[*prob >> 10];
      mask[m.symbol(s)] = 0;
      m.prev_success_ = 0;
    }
    for (;;) {
      const unsigned num_masked = m.num_stats(m.min_context_);
      // A shorter context with as many symbols as the one just left offers nothing new, so it is
      // skipped without coding an escape.
      do {
        ++m.order_fall_;
        if (m.suffix(m.min_context_) == 0) {
          if (sym == kEndMark) return;
          throw std::runtime_error("symbol not in the model");
        }
        m.min_context_ = m.suffix(m.min_context_);
      } while (m.num_stats(m.min_context_) == num_masked);
      mc = m.min_context_;
      std::uint32_t esc;
      Model::See* see = m.make_esc_freq(num_masked, &esc);
      std::uint32_t sum = 0, low = 0;
      Ref found = 0;
      Ref s = m.stats(mc);
      // Goes on after a match, since the total needs every unmasked frequency. With 4, 2, 3 and
      // escape 1, the second symbol is coded as start 4, size 2, total 10.
      for (unsigned i = 0; i <= m.num_stats(mc); ++i, s += 6) {
        if (!mask[m.symbol(s)]) continue;
        if (m.symbol(s) == sym) {
          found = s;
          low = sum;
        }
        sum += m.freq(s);
      }
      const std::uint32_t total = sum + esc;
      if (found != 0) {
        e.encode(low, m.freq(found), total);
        // When count runs out, summ doubles and the next wait gets longer: shift 4 sets count to
        // 48 and becomes 5.
        if (see->shift < 7 && --see->count == 0) {
          see->summ = static_cast<std::uint16_t>(see->summ << 1);
          see->count = static_cast<std::uint8_t>(3 << see->shift++);
        }
        m.found_state_ = found;
        m.update2();
        return;
      }
      e.encode(sum, esc, total);
      see->summ = static_cast<std::uint16_t>(see->summ + total);
      s = m.stats(mc);
      for (unsigned i = 0; i <= m.num_stats(mc); ++i, s += 6) mask[m.symbol(s)] = 0;
    }
  }
};

}  // namespace tervold::archive::ppmd
