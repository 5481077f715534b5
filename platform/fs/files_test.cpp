/*
 * Runs the file services against real files in scratch folders and checks the outcome by reading
 * back content, mode bits and folder entries. An error_code converts to true on failure, so
 * ASSERT_FALSE and EXPECT_FALSE around a write mean that it succeeded. Path helpers are checked as
 * plain string functions. The file size limit and the current directory belong to the whole
 * process, so the tests that change them put them back before they end.
 */
#include "platform/fs/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "platform/fs/temp_dir.h"

namespace kv::fs {
namespace {

// Counts names starting with a dot too, so a leftover temporary, which is named ".<base>.tmp-"
// plus a suffix, raises the count.
size_t entriesIn(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(AtomicWrite, ReplacesContentAndKeepsPermissions) {
  TempDir dir;
  std::string f = dir.file("a.ini");
  ASSERT_FALSE(writeFileAtomic(f, "old"));
  ::chmod(f.c_str(), 0640);
  ASSERT_FALSE(writeFileAtomic(f, "new content"));
  EXPECT_EQ(readFile(f).value(), "new content");
  struct stat st;
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  // mkstemp creates its file with mode 0600, so 0640 here shows that the old file's bits were put
  // on the replacement before the rename.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(entriesIn(dir.path()), 1u) << "no temporary file may be left behind";
}

TEST(AtomicWrite, FailedWriteLeavesOldFileAndNoTemporary) {
  TempDir dir;
  std::string f = dir.file("a.ini");
  ASSERT_FALSE(writeFileAtomic(f, "old content"));
  {
    // With a 16-byte limit the first write stores 16 of the 4096 bytes and the next one fails, so
    // the error comes after the temporary already has content. The block ends the limit before the
    // checks below.
    FileSizeLimit limit(16);
    EXPECT_TRUE(writeFileAtomic(f, std::string(4096, 'x')));
  }
  EXPECT_EQ(readFile(f).value(), "old content");
  EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(AtomicWrite, FollowsSymbolicLinkToItsTarget) {
  TempDir dir;
  std::string real = dir.file("real.ini"), link = dir.file("link.ini");
  ASSERT_FALSE(writeFileAtomic(real, "old"));
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  ASSERT_FALSE(writeFileAtomic(link, "new"));
  EXPECT_EQ(readFile(real).value(), "new");
  // Renaming over the link's own path would also make the new content readable through it, but
  // would turn the link into a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

TEST(AtomicWrite, DropsSetIdBits) {
  TempDir dir;
  std::string f = dir.file("tool");
  struct {
    mode_t before, after;
  } cases[] = {{04755, 0755}, {02750, 0750}, {06700, 0700}};
  // The file is reused between rounds, so each mode must keep the owner's write bit or the next
  // write would be refused. For 04755, masking with 0777 leaves 0755.
  for (auto& c : cases) {
    ASSERT_FALSE(writeFileAtomic(f, "old"));
    ASSERT_EQ(::chmod(f.c_str(), c.before), 0);
    ASSERT_FALSE(writeFileAtomic(f, "new"));
    struct stat st;
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << c.before;
  }
}

// Each target is refused and left as it was: read-only holds for root too, who passes every
// access check.
TEST(AtomicWrite, RefusesATargetItMustNotReplace) {
  TempDir dir;
  std::string readOnly = dir.file("ro.ini"), fifo = dir.file("fifo"), dangling = dir.file("dl");
  ASSERT_FALSE(writeFileAtomic(readOnly, "old"));
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // The link's target never exists, so resolving it fails before a temporary is made.
  ASSERT_EQ(::symlink(dir.file("gone.ini").c_str(), dangling.c_str()), 0);
  struct {
    std::string path;
    std::errc error;
  } cases[] = {
      {readOnly, std::errc::permission_denied},
      {fifo, std::errc::invalid_argument},
      {dangling, std::errc::no_such_file_or_directory},
  };
  for (auto& c : cases) EXPECT_EQ(writeFileAtomic(c.path, "new"), c.error) << c.path;
  EXPECT_EQ(readFile(readOnly).value(), "old");
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_TRUE(std::filesystem::is_symlink(dangling));
  EXPECT_FALSE(exists(dir.file("gone.ini")));
  // The three entries are the read-only file, the FIFO and the link itself.
  EXPECT_EQ(entriesIn(dir.path()), 3u) << "no temporary file may be left behind";
}

TEST(AtomicWrite, MissingFolderIsAnError) {
  TempDir dir;
  EXPECT_TRUE(writeFileAtomic(dir.file("no/such/dir/x"), "data"));
}

TEST(Files, ReadMissingOrFolderGivesNothing) {
  TempDir dir;
  EXPECT_FALSE(readFile(dir.file("missing")).has_value());
  // A folder can be opened for reading; it is the file type check after the open that refuses it.
  EXPECT_FALSE(readFile(dir.path()).has_value());
}

TEST(Files, ReadsOnlyARegularFileWithinTheCap) {
  TempDir dir;
  std::string fifo = dir.file("fifo"), ten = dir.file("ten");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_FALSE(writeFileAtomic(ten, "0123456789"));
  // The cap is inclusive: ten bytes pass a cap of 10 and fail a cap of 9. /dev/zero would never
  // reach an end of file, so it has to be refused by type.
  struct {
    std::string path;
    std::size_t cap;
    const char* why;  // null: read whole
  } cases[] = {
      {"/dev/zero", 1 << 20, "not a regular file"},
      {fifo, 1 << 20, "not a regular file"},
      {dir.path(), 1 << 20, "not a regular file"},
      {ten, 9, "larger than 9 bytes"},
      {ten, 10, nullptr},
      {dir.file("missing"), 10, "No such file or directory"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.path + " cap " + std::to_string(c.cap));
    std::string why;
    auto data = readRegularFile(c.path, c.cap, why);
    EXPECT_EQ(data.has_value(), c.why == nullptr);
    // A successful read leaves the reason untouched, hence still empty.
    EXPECT_EQ(why, c.why ? c.why : "");
  }
  EXPECT_FALSE(readFile(fifo).has_value()) << "a FIFO is refused, not waited on";
}

TEST(Files, CopyHonoursOverwriteAndRemoveDeletes) {
  TempDir dir;
  std::string a = dir.file("a"), b = dir.file("b");
  ASSERT_FALSE(writeFileAtomic(a, "A"));
  ASSERT_FALSE(writeFileAtomic(b, "B"));
  EXPECT_EQ(copyFile(a, b, false), std::errc::file_exists);
  EXPECT_EQ(readFile(b).value(), "B");
  EXPECT_FALSE(copyFile(a, b, true));
  EXPECT_EQ(readFile(b).value(), "A");
  // The source is read before the destination is opened, so a missing source leaves b in place for
  // the removal below.
  EXPECT_TRUE(copyFile(dir.file("missing"), b, true));
  EXPECT_FALSE(removeFile(b));
  EXPECT_FALSE(exists(b));
  EXPECT_TRUE(removeFile(b));
}

TEST(Files, AppendCreatesThenAppends) {
  TempDir dir;
  std::string f = dir.file("log");
  ASSERT_FALSE(appendFile(f, "one\r\n"));
  ASSERT_FALSE(appendFile(f, "two\r\n"));
  EXPECT_EQ(readFile(f).value(), "one\r\ntwo\r\n");
}

// A plug-in's calls share one folder of their own; its caller's folder is current after each,
// also after one that throws and when the caller's folder was renamed meanwhile.
TEST(OwnFolder, EachCallStartsWhereTheLastLeftAndTheCallerGetsItsFolderBack) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("caller"));
  std::filesystem::create_directories(dir.file("plugin"));
  const std::string saved = currentDirectory();
  ASSERT_FALSE(setCurrentDirectory(dir.file("caller")));
  // Read back from the system because the scratch path may contain symbolic links, which
  // currentDirectory reports resolved.
  const std::string caller = currentDirectory();
  // Starts out holding no folder; each run stores in it the folder its call left current.
  HeldFolder own;
  std::string seen;
  runInOwnFolder(own, [&] {
    seen = currentDirectory();
    ASSERT_FALSE(setCurrentDirectory(dir.file("plugin")));
  });
  EXPECT_EQ(seen, caller) << "a first call starts in the caller's folder";
  EXPECT_EQ(currentDirectory(), caller);
  const std::string plugin = std::filesystem::canonical(dir.file("plugin")).string();
  EXPECT_THROW(runInOwnFolder(own,
                              [&] {
                                seen = currentDirectory();
                                throw std::runtime_error("handler failed");
                              }),
               std::runtime_error);
  EXPECT_EQ(seen, plugin);
  EXPECT_EQ(currentDirectory(), caller);
  // The old path no longer exists after this, so the return to the caller's folder can only work
  // through the open descriptor.
  std::filesystem::rename(dir.file("caller"), dir.file("moved"));
  runInOwnFolder(own, [&] { seen = currentDirectory(); });
  EXPECT_EQ(seen, plugin);
  EXPECT_EQ(currentDirectory(), std::filesystem::canonical(dir.file("moved")).string());
  // Leaves the scratch folder before TempDir deletes it; otherwise later tests would run in a
  // removed directory.
  setCurrentDirectory(saved);
}

TEST(Files, ResolvedAgainst) {
  struct {
    const char *path, *base, *resolved;
  } cases[] = {
      {"r.json", "/run", "/run/r.json"},
      {"run1/st1/SN.json", "/run/", "/run/run1/st1/SN.json"},
      {"/abs/r.json", "/run", "/abs/r.json"},
      {"", "/run", ""},
      {"r.json", "", "r.json"},
  };
  // The base's trailing slash is not doubled, and an absolute path, an empty path or an empty base
  // returns the path unchanged.
  for (const auto& c : cases) EXPECT_EQ(resolvedAgainst(c.path, c.base), c.resolved) << c.path;
}

TEST(Files, ParentFolder) {
  EXPECT_EQ(parentFolder("/a/b/c.ini"), "/a/b");
  EXPECT_EQ(parentFolder("c.ini"), ".");
  // Cutting at the last slash would leave an empty string here, so the root is a case of its own.
  EXPECT_EQ(parentFolder("/c.ini"), "/");
}

}  // namespace
}  // namespace kv::fs
