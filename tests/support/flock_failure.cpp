#include "support/flock_failure.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<int> forced_error{0};

using FlockFn = int (*)(int, int);

}  // namespace

// Declared here rather than through <sys/file.h>, whose declaration carries
// the C library's promise that it never throws (its throw() marker).
extern "C" int flock(int fd, int operation) {
  if (int error = forced_error.load(); error != 0) {
    errno = error;
    return -1;
  }
  static const auto real = reinterpret_cast<FlockFn>(::dlsym(RTLD_NEXT, "flock"));
  return real(fd, operation);
}

namespace tervold::testing {

FlockFailure::FlockFailure(int error) { forced_error.store(error); }

FlockFailure::~FlockFailure() { forced_error.store(0); }

}  // namespace tervold::testing
