#include "host/library_trust.h"

#include <gtest/gtest.h>

namespace kv::host {
namespace {

// On the mode and owner the check reads, so that it holds whoever runs the test.
TEST(LibraryTrust, OnlyThisUserAndRootMayBeAbleToWrite) {
  constexpr uid_t kSelf = 1000, kOther = 1001, kRoot = 0;
  struct {
    mode_t mode;
    uid_t owner;
    const char* problem;  // empty: trusted
  } cases[] = {
      {0100755, kSelf, ""},
      {0100700, kRoot, ""},
      {040755, kRoot, ""},
      {0104755, kSelf, ""},
      {0100775, kSelf, "/p/lib.so is writable by others (mode 0775): not loaded"},
      {0100757, kRoot, "/p/lib.so is writable by others (mode 0757): not loaded"},
      {041777, kRoot, "/p/lib.so is writable by others (mode 1777): not loaded"},
      {0100620, kSelf, "/p/lib.so is writable by others (mode 0620): not loaded"},
      {0100755, kOther, "/p/lib.so is owned by user 1001, neither this user nor root: not loaded"},
  };
  for (auto& c : cases)
    EXPECT_EQ(trustProblem("/p/lib.so", c.mode, c.owner, kSelf), c.problem)
        << std::oct << c.mode << std::dec << " owner " << c.owner;
}

}  // namespace
}  // namespace kv::host
