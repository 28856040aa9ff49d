#pragma once

// Running a piece of the test's own code in a child copy of the test
// process, for what a test cannot do to itself and undo: give up root to
// meet file permissions as an ordinary user, or cap the address space to
// show that a step streams instead of holding everything in memory. The
// child never returns into the test framework.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tervold::testing {

struct ChildSetup {
  // Runs as this user, with its primary group and no supplementary groups;
  // empty: as the test. Switching needs root (see can_become).
  std::string user{};
  // Caps the address space at what the child has mapped when it starts plus
  // this many bytes; an allocation past it throws std::bad_alloc.
  std::optional<std::uint64_t> address_space_headroom{};
};

struct InChild {
  bool returned = false;  // the body ran and returned
  std::string text;       // what it returned
  // Why it did not return: "could not become nobody", "ran out of memory",
  // "threw: ...", "ended by signal 9"...
  std::string failure;
};

// Runs body in a child set up as asked and waits for it. Only the body's
// returned text comes back; what it changes on disk stays, what it changes in
// memory does not.
InChild in_child(const ChildSetup& setup, const std::function<std::string()>& body);

// Whether in_child can run as `user` here: this process is root and the user
// exists.
bool can_become(const std::string& user);

}  // namespace tervold::testing
