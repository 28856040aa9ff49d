/*
 * Makes a randomly named directory under the system's temporary folder and deletes it on
 * destruction, and moves whole files in and out of strings. The constructor keeps drawing names
 * until it has created a directory itself, and throws if it cannot. The destructor first widens
 * the permissions that deletion needs and then removes the tree, passing over errors instead of
 * throwing.
 */
#include "support/temp_dir.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace tervold::testing {

TempDir::TempDir() {
  // create_directory says whether it made the directory, so a name another
  // test took first is never shared; the directory is the creator's own.
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  // Both bounds are inclusive and sizeof counts the closing NUL: 36 characters give 37, so the
  // last index is 35.
  std::uniform_int_distribution<size_t> letter(0, sizeof kLetters - 2);
  const std::filesystem::path tmp = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "tervold-test-";
    for (int i = 0; i < 10; ++i) name += kLetters[letter(random)];
    std::error_code ec;
    if (std::filesystem::create_directory(tmp / name, ec)) {
      path_ = tmp / name;
      std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, ec);
      return;
    }
    // A name already taken is worth another draw; a different error, such as a missing parent,
    // would meet every name alike.
    if (ec && ec != std::errc::file_exists) break;
  }
  throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only entries behind; make them writable first
  // (Windows deletes no file with the read-only attribute).
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Setting permissions follows a link, so without this a link could change a file outside the
    // tree.
    if (it->is_symlink(ec)) continue;
    if (it->is_directory(ec)) {
      // The iterator enters a directory only on the next increment, so access granted here comes
      // in time to list its content.
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    } else if (it->is_regular_file(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // A failed open leaves the stream in the same error state, so this covers it too.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream ss;
  // An empty file inserts nothing and sets the fail bit on ss, but str() still gives the empty
  // string.
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace tervold::testing
