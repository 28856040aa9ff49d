#pragma once

// Writing below one root directory without ever leaving it: the file-system
// side of unpacking an archive whose names and links come from outside.
//
// Every target is named by plain components below the root, and each
// component is opened without following links, so a link, whether an archive
// made it or it was already there, can never carry a write, a new link or a
// permission change outside the root. What a call does at its target:
//
//   call          missing parents       at the target before the call
//   ------------  --------------------  ------------------------------------
//   create_dir    kCreate: made         directory: kept (and opened up to its
//                 kMustExist: failure     owner); anything else: failure
//   create_file   as create_dir         directory: failure; file, link,
//                                         special file: removed (the link
//                                         itself), then a new file is made
//                                         exclusively, so no other name of an
//                                         old file and no link is written
//                                         through
//   symlink,      must exist            as create_file
//   hard_link
//
// A link among the parents of a target is never followed: the call fails with
// the system's message. Components are plain names: not empty, not "." or
// "..", without a separator or NUL; on Windows also without a drive, a colon
// (alternate data streams), a reserved device name (CON, NUL, COM1, ...) or a
// trailing dot or space, since Windows would open another entry than the one
// named. An empty list names the root itself. Every failure carries the
// system's message. One thread at a time.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/native_handle.h"

namespace tervold::platform {

// Whether a call makes the missing parent directories of its target. An
// archive that lists every directory before its content (tar) is held to it;
// one whose entries may come without their directories (ZIP) is not.
enum class Parents { kMustExist, kCreate };

// A file made by ConfinedRoot::create_file; closed when the object goes if
// close() was not called.
class ConfinedFile {
 public:
  ConfinedFile(ConfinedFile&& other) noexcept;
  ConfinedFile& operator=(ConfinedFile&& other) noexcept;
  ConfinedFile(const ConfinedFile&) = delete;
  ConfinedFile& operator=(const ConfinedFile&) = delete;
  ~ConfinedFile();

  // Writes all of data at the current position.
  Result<void> write(std::span<const std::uint8_t> data);
  // Leaves n zero bytes by moving past them, so they stay a hole on disk.
  Result<void> skip(std::uint64_t n);
  // Makes the file end at the current position (needed after a final skip).
  Result<void> end_here();
  // Sets last access and last modification to seconds since 1970.
  Result<void> set_times(std::int64_t seconds);
  // Sets the permission bits (on Windows: read-only when the owner may not
  // write).
  Result<void> set_mode(unsigned mode);
  // Closes the file, reporting a failure of the close itself.
  Result<void> close();

 private:
  friend class ConfinedRoot;
  explicit ConfinedFile(NativeHandle handle) : handle_(handle) {}
  NativeHandle handle_ = kNoHandle;
  std::uint64_t pos_ = 0;
  std::uint64_t end_ = 0;
};

class ConfinedRoot {
 public:
  // Told of each entry a call makes, with its components below the root.
  using MadeObserver = std::function<void(std::span<const std::string> rel)>;

  // Nothing is opened yet: the root may not exist until create_dir({}) or a
  // call with Parents::kCreate makes it.
  explicit ConfinedRoot(std::filesystem::path root);
  ConfinedRoot(const ConfinedRoot&) = delete;
  ConfinedRoot& operator=(const ConfinedRoot&) = delete;
  ~ConfinedRoot();

  // One directory at rel, given mode's permission bits, except that its
  // owner always keeps read, write and search: a directory its own user
  // cannot write would stop every later install into it. The root itself
  // (empty rel) is made with its missing parents whatever parents says; links
  // in the root's own path are followed, since the caller chose it.
  Result<void> create_dir(std::span<const std::string> rel, unsigned mode, Parents parents);

  // A new file at rel, open for writing, with mode's permission bits (less
  // the process's file mode mask). rel must not be empty.
  Result<ConfinedFile> create_file(std::span<const std::string> rel, unsigned mode,
                                   Parents parents);

  // A symbolic link at rel with target as its text. The caller has checked
  // where the target leads.
  Result<void> symlink(std::span<const std::string> rel, const std::string& target);

  // A hard link at rel to the existing entry at source. A source that is a
  // symbolic link is refused: the copy would sit in another directory, where
  // its relative target could mean something else.
  Result<void> hard_link(std::span<const std::string> source, std::span<const std::string> rel);

  // Gives the existing directory at rel mode's permission bits, the owner's
  // read, write and search always kept.
  Result<void> set_dir_mode(std::span<const std::string> rel, unsigned mode);

  // From now on every directory the calls make (missing parents and the
  // root itself, as an empty rel, included), every file and every link is
  // reported to made right after it appears, on the calling thread, in the
  // order made; an existing entry that a call keeps or replaces is not. So
  // a caller can take back what some calls made. Empty: no reports.
  void observe_made(MadeObserver made);

  // Removes the file or link at rel (the link itself, never what it points
  // to), or the directory at rel when it is empty; an empty rel names the
  // root. A directory that still holds anything stays and is a failure with
  // the system's message, as is a link among the parents.
  Result<void> remove(std::span<const std::string> rel);

 private:
  // The directories of the last path walked below the root, each opened from
  // the one above it without following links. A new path opens only the
  // levels where it differs from the last one, so entries that go deeper one
  // by one cost one open each, not one per level. When more than a few dozen
  // handles are held, every other one is let go; a level let go is reached
  // again from the nearest level above it that is still held.
  class DirChain {
   public:
    DirChain() = default;
    DirChain(const DirChain&) = delete;
    DirChain& operator=(const DirChain&) = delete;
    ~DirChain();

    // root/dirs...; the handle stays owned by the chain and valid until its
    // next call. Missing levels are made when parents says so, each reported
    // to made when there is one.
    Result<NativeHandle> open(NativeHandle root, std::span<const std::string> dirs, Parents parents,
                              const MadeObserver& made = {});

    // Lets go of every level held.
    void close_all() { keep_levels(0); }

   private:
    // One level below parent, not following a link; each platform's own.
    // made tells whether this call made it.
    static Result<NativeHandle> open_level(NativeHandle parent, const std::string& name,
                                           Parents parents, bool& made);
    static void close_level(NativeHandle handle);

    void keep_levels(std::size_t levels);
    void thin();

    std::vector<std::string> names_;
    std::vector<NativeHandle> handles_;  // kNoHandle where let go
    std::vector<std::size_t> held_;      // the levels with a handle, top first
  };

  Result<NativeHandle> root_handle(Parents parents);
  // The directory holding rel.back(); the handle stays owned by the chain.
  Result<NativeHandle> parent_handle(std::span<const std::string> rel, Parents parents);

  // Reports rel to the observer, if any.
  void report_made(std::span<const std::string> rel) const {
    if (made_) made_(rel);
  }

  std::filesystem::path root_;
  NativeHandle root_handle_ = kNoHandle;
  MadeObserver made_;
  DirChain targets_;
  // Hard-link sources walk a chain of their own, so that a link's source and
  // its target do not push each other out.
  DirChain link_sources_;
};

}  // namespace tervold::platform
