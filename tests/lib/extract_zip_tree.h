#pragma once

// A snapshot of a whole directory tree, shared by the extraction tests, to
// prove that a hostile archive changed nothing outside the runtime directory.

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tervold::testing {

// Path (relative to the root) -> what is there: the type, the mode, the
// inode and the content or link target. Entries under `skip` are left out.
inline std::map<std::string, std::string> snapshot_tree(const std::filesystem::path& root,
                                                        const std::filesystem::path& skip = {}) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& p = it->path();
    if (!skip.empty() && (p == skip)) {
      it.disable_recursion_pending();
      continue;
    }
#ifdef _WIN32
    // Windows has no inode or mode to compare; type, attributes and content
    // (or link target) show a change all the same.
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    if (ec) continue;
    std::string what = "type " + std::to_string(static_cast<int>(st.type())) + " perms " +
                       std::to_string(static_cast<unsigned>(st.permissions()));
    const bool link = fs::is_symlink(st), regular = fs::is_regular_file(st);
#else
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) continue;
    // A directory's link count follows its subdirectories, the runtime
    // directory among them, so it is left out.
    std::string what = "mode " + std::to_string(st.st_mode) + " ino " + std::to_string(st.st_ino);
    if (!S_ISDIR(st.st_mode)) what += " nlink " + std::to_string(st.st_nlink);
    const bool link = S_ISLNK(st.st_mode), regular = S_ISREG(st.st_mode);
#endif
    if (link) {
      what += " -> " + fs::read_symlink(p).generic_string();
    } else if (regular) {
      std::ifstream in(p, std::ios::binary);
      std::ostringstream ss;
      ss << in.rdbuf();
      what += " data " + ss.str();
    }
    out[fs::relative(p, root).generic_string()] = what;
  }
  return out;
}

// Regular files and directories under root (symbolic links included as
// "link"), relative path -> content ("dir" for a directory).
inline std::map<std::string, std::string> runtime_tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = fs::relative(it->path(), root).generic_string();
    if (it->is_symlink()) {
      out[rel] = "link";
    } else if (it->is_directory()) {
      out[rel] = "dir";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream ss;
      ss << in.rdbuf();
      out[rel] = ss.str();
    }
  }
  return out;
}

// The tree with long contents replaced by their size and a checksum, so that a
// failed comparison prints something readable.
inline std::map<std::string, std::string> summarise(std::map<std::string, std::string> tree) {
  for (auto& [path, content] : tree) {
    if (content.size() > 80) {
      content = std::to_string(content.size()) + " bytes, hash " +
                std::to_string(std::hash<std::string>{}(content));
    }
  }
  return tree;
}

}  // namespace tervold::testing
