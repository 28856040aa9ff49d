#pragma once

// Test data for the Deflate64 and PPMd decoders: deterministic sample files,
// ZIP archives made by the machine's real 7zz from them, and the raw
// compressed bytes of each entry pulled out through the central directory.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/stream.h"
#include "support/temp_dir.h"
#include "support/tool.h"

namespace tervold::testing {

// splitmix64: the same bytes on every machine and run.
class SampleRandom {
 public:
  explicit SampleRandom(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_;
};

inline std::string random_bytes(std::size_t n, std::uint64_t seed) {
  SampleRandom r(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(r.next() & 0xff);
  return s;
}

// Text-like data with a skewed vocabulary, numbers and line breaks: what the
// PPMd model is made for, with enough variety to keep growing the model.
inline std::string sample_text(std::size_t n, std::uint64_t seed) {
  static const char* const kWords[] = {
      "runtime", "launcher", "class",   "module", "java",    "the",      "of",     "and",
      "archive", "entry",    "stream",  "buffer", "decode",  "window",   "symbol", "order",
      "context", "memory",   "restart", "model",  "Tervold", "prestart", "zip",    "data",
      "byte",    "a",        "to",      "is",     "in",      "package",  "import", "public"};
  SampleRandom r(seed);
  std::string s;
  s.reserve(n + 32);
  while (s.size() < n) {
    std::size_t pick = r.below(1000);
    if (pick < 700) {
      s += kWords[r.below(8) + (r.below(4) == 0 ? 0 : r.below(24))];
      s += ' ';
    } else if (pick < 850) {
      s += std::to_string(r.next() % 100000);
      s += ", ";
    } else if (pick < 950) {
      s += ".\n";
    } else {
      for (int i = 0; i < 6; ++i) s += static_cast<char>('!' + r.below(94));
      s += ' ';
    }
  }
  s.resize(n);
  return s;
}

// Pseudo-random blocks, each repeated `gap` bytes later: only a window larger
// than 32 KiB finds the matches.
inline std::string far_repeats(std::size_t n, std::size_t block, std::size_t gap,
                               std::uint64_t seed) {
  std::string s;
  SampleRandom r(seed);
  while (s.size() < n) {
    std::string b = random_bytes(block, r.next());
    std::string filler = random_bytes(gap - block, r.next());
    s += b + filler + b;
  }
  s.resize(n);
  return s;
}

struct ZipEntryBytes {
  std::string name;
  std::uint16_t method = 0;
  std::uint64_t size = 0;  // uncompressed, from the central directory
  std::string compressed;
};

inline std::uint64_t le(std::string_view s, std::size_t at, int bytes) {
  if (at + static_cast<std::size_t>(bytes) > s.size()) throw std::runtime_error("short zip");
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(s[at + i]);
  return v;
}

// Entries of a plain (non-ZIP64) archive, in central-directory order.
inline std::vector<ZipEntryBytes> zip_entries(std::string_view zip) {
  std::size_t eocd = zip.rfind(std::string_view("PK\x05\x06", 4));
  if (eocd == std::string_view::npos) throw std::runtime_error("no end record");
  std::size_t count = le(zip, eocd + 10, 2);
  std::size_t at = le(zip, eocd + 16, 4);
  std::vector<ZipEntryBytes> out;
  for (std::size_t i = 0; i < count; ++i) {
    if (le(zip, at, 4) != 0x02014b50) throw std::runtime_error("bad central header");
    ZipEntryBytes e;
    e.method = static_cast<std::uint16_t>(le(zip, at + 10, 2));
    std::uint64_t csize = le(zip, at + 20, 4);
    e.size = le(zip, at + 24, 4);
    std::size_t nlen = le(zip, at + 28, 2), xlen = le(zip, at + 30, 2), clen = le(zip, at + 32, 2);
    std::size_t local = le(zip, at + 42, 4);
    e.name = std::string(zip.substr(at + 46, nlen));
    std::size_t data = local + 30 + le(zip, local + 26, 2) + le(zip, local + 28, 2);
    if (data + csize > zip.size()) throw std::runtime_error("entry past the end");
    e.compressed = std::string(zip.substr(data, csize));
    out.push_back(std::move(e));
    at += 46 + nlen + xlen + clen;
  }
  return out;
}

// Writes the files into dir/in, archives them with `7zz a -tzip <switches>`
// into dir/<zip_name> and returns the archive's bytes.
inline std::string make_7zz_zip(const TempDir& dir, const std::string& zip_name,
                                const std::map<std::string, std::string>& files,
                                const std::vector<std::string>& switches) {
  std::filesystem::path in = dir / "in";
  std::filesystem::remove_all(in);
  std::filesystem::create_directories(in);
  std::vector<std::string> args = {"7zz", "a", "-tzip", "-mmt=1"};
  args.insert(args.end(), switches.begin(), switches.end());
  args.push_back((dir / zip_name).string());
  for (const auto& [name, data] : files) {
    write_text(in / name, data);
    args.push_back(name);
  }
  std::filesystem::remove(dir / zip_name);
  if (auto ran = run_ok(args, in); !ran) throw std::runtime_error(ran.message());
  return read_text(dir / zip_name);
}

// A Reader over a string that hands out at most `chunk` bytes per call, so
// decoders meet input split at every kind of boundary.
inline archive::Reader string_reader(std::string data, std::size_t chunk = 1 << 16) {
  auto state = std::make_shared<std::pair<std::string, std::size_t>>(std::move(data), 0);
  return [state, chunk](std::span<std::uint8_t> out) -> Result<std::size_t> {
    auto& [bytes, pos] = *state;
    std::size_t n = std::min({out.size(), chunk, bytes.size() - pos});
    std::copy_n(bytes.data() + pos, n, out.data());
    pos += n;
    return n;
  };
}

// Reads a decoder to its end through `step`-byte reads, failing past `limit`.
template <class Decoder>
Result<std::string> drain(Decoder& d, std::size_t step = 8192,
                          std::size_t limit = std::size_t{1} << 30) {
  std::string out;
  std::vector<std::uint8_t> buf(step);
  for (;;) {
    auto n = d.read(buf);
    if (!n) return n.error();
    if (*n > buf.size()) return Error{"decoder claimed more than the buffer"};
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
    if (out.size() > limit) return Error{"decoder kept producing output"};
  }
}

}  // namespace tervold::testing
