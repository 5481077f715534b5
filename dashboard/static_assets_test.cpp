// The script and style sheet go out as exactly the bytes of their files, and the build carries
// any file's bytes in unchanged, whatever they hold.
#include "dashboard/static_assets.h"

#include <gtest/gtest.h>

#include "dashboard/dashboard_fixture.h"
#include "dashboard/testdata/embedded.h"
#include "platform/fs/files.h"

namespace kv::dashboard {
namespace {

std::string sourceFile(const std::string& relative) {
  const std::string path = std::string(KV_DASHBOARD_SOURCE_DIR) + "/" + relative;
  const auto bytes = fs::readFile(path);
  if (!bytes) throw std::runtime_error("cannot read " + path);
  return *bytes;
}

class ServedAssets : public ::testing::Test, public testing::DashboardFixture {};

TEST_F(ServedAssets, AreTheFilesByteForByte) {
  const struct {
    std::string target, file;
  } cases[] = {
      {"/app.js", "assets/app.js"},
      {"/app.css", "assets/app.css"},
  };
  for (const auto& c : cases) {
    const Response r = get(c.target);
    ASSERT_EQ(r.status, 200) << c.target;
    const std::string file = sourceFile(c.file);
    EXPECT_FALSE(file.empty()) << c.file;
    EXPECT_TRUE(r.body == file) << c.target << " is not " << c.file << " (" << r.body.size()
                                << " bytes served, " << file.size() << " in the file)";
  }
}

TEST(EmbeddedFile, KeepsEveryByte) {
  const struct {
    std::string_view embedded;
    std::string file;
  } cases[] = {
      {awkwardBytes(), "testdata/awkward_bytes"},  // every byte value and string closers
      {emptyFile(), "testdata/empty"},
  };
  for (const auto& c : cases) {
    const std::string file = sourceFile(c.file);
    EXPECT_EQ(c.embedded.size(), file.size()) << c.file;
    EXPECT_TRUE(c.embedded == file) << c.file;
  }
}

}  // namespace
}  // namespace kv::dashboard
