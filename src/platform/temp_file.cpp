#include "platform/temp_file.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "base/utf8.h"
#include "platform/fs.h"
#include "platform/process.h"

// Built on the other pieces of this folder; no system call of its own.

namespace tervold::platform {
namespace {

constexpr std::string_view kSuffix = ".tmp";
constexpr int kHexDigits = 16;
constexpr auto kStaleAfter = std::chrono::hours(1);
// Names are random; a clash means a file another process made, so a fresh
// name is drawn, a few times before this counts as a failure.
constexpr int kAttempts = 8;

bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

bool decimal(char c) { return c >= '0' && c <= '9'; }
bool hex(char c) { return decimal(c) || (c >= 'a' && c <= 'f'); }

// The process id in a temporary file's name, or nullopt when name is not one.
std::optional<std::uint64_t> owner_of(std::string_view name, std::string_view stem) {
  if (!name.starts_with(stem) || !name.ends_with(kSuffix)) return std::nullopt;
  name.remove_prefix(stem.size());
  name.remove_suffix(kSuffix.size());
  if (!name.starts_with('.')) return std::nullopt;
  name.remove_prefix(1);
  const size_t dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view id = name.substr(0, dash);
  const std::string_view tail = name.substr(dash + 1);
  if (id.size() > 19 || !all_of(id, decimal) || tail.size() != kHexDigits || !all_of(tail, hex)) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : id) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value;
}

std::string random_hex() {
  // One generator per thread, seeded from the system: names must differ
  // across processes and machines, not only within this one.
  thread_local std::mt19937_64 generator([] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device() ^
           static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uint64_t bits = generator();
  std::string out(kHexDigits, '0');
  for (int i = kHexDigits - 1; i >= 0; --i, bits >>= 4)
    out[static_cast<size_t>(i)] = kDigits[bits & 15];
  return out;
}

}  // namespace

bool is_temp_file_name(std::string_view name, std::string_view stem) {
  return owner_of(name, stem).has_value();
}

Result<TempFile> TempFile::create(const std::filesystem::path& dir, std::string_view stem) {
  const std::string prefix = std::string(stem) + "." + std::to_string(current_process_id()) + "-";
  Error last{"no name for a temporary file"};
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::filesystem::path path = dir / utf8::to_path(prefix + random_hex() + std::string(kSuffix));
    Result<FileWriter> writer = FileWriter::create_new(path);
    if (writer) return TempFile(std::move(path), std::move(*writer));
    last = writer.error();
    // Only a name that is taken is worth another draw.
    if (!entry_exists(path)) break;
  }
  return last;
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)),
      writer_(std::move(other.writer_)),
      owned_(std::exchange(other.owned_, false)) {
  other.writer_.reset();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    writer_ = std::move(other.writer_);
    other.writer_.reset();
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

TempFile::~TempFile() { discard(); }

void TempFile::discard() {
  writer_.reset();  // closed first: Windows removes no file that is open
  if (owned_) (void)remove_file(path_);
  owned_ = false;
}

Result<void> TempFile::write(std::span<const char> data) {
  if (!writer_) return Error{utf8::from_path(path_) + " is closed"};
  return writer_->write(data);
}

Result<void> TempFile::close() {
  if (!writer_) return {};
  Result<void> closed = writer_->close();
  writer_.reset();
  return closed;
}

Result<void> TempFile::commit(const std::filesystem::path& target) {
  if (Result<void> closed = close(); !closed) return closed;
  if (Result<void> moved = replace_file(path_, target); !moved) return moved;
  owned_ = false;
  return {};
}

void remove_stale_temp_files(const std::filesystem::path& dir, std::string_view stem) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  const auto now = std::filesystem::file_time_type::clock::now();
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::directory_entry& entry = *it;
    const std::optional<std::uint64_t> owner =
        owner_of(utf8::from_path(entry.path().filename()), stem);
    if (!owner || *owner == current_process_id() || process_running(*owner)) continue;
    std::error_code status_ec;
    // Neither a link nor what it leads to is ours.
    if (!entry.is_regular_file(status_ec) || entry.is_symlink(status_ec)) continue;
    const auto written = entry.last_write_time(status_ec);
    if (status_ec || now - written < kStaleAfter) continue;
    (void)remove_file(entry.path());
  }
}

}  // namespace tervold::platform
