/*
 * Tests elfLoadProblem through real files in a temporary folder. The first test takes a working
 * plug-in library, changes one header field in a copy of its bytes, writes the copy out and looks
 * for the matching phrase in the answer. The second hands over paths that hold no library. Two
 * helpers overlay the ELF structures on the string's bytes, so a patch function edits the image in
 * place before it is written.
 */
#include "host/elf_check.h"

#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <stdexcept>

#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"

namespace kv::host {
namespace {

using ::testing::HasSubstr;
using Ehdr = Elf64_Ehdr;
using Phdr = Elf64_Phdr;
static_assert(sizeof(void*) == 8, "the fixtures below patch a 64-bit library");

// The reference points into the string's own buffer, so an assignment through it patches the
// image. It holds only until the string is resized or replaced.
Ehdr& header(std::string& elf) { return *reinterpret_cast<Ehdr*>(elf.data()); }

// The first loadable segment's header.
Phdr& firstLoad(std::string& elf) {
  const Ehdr& h = header(elf);
  // The table position and count come from the image itself, so call this while both are still
  // intact.
  for (int i = 0; i < h.e_phnum; ++i) {
    auto* p = reinterpret_cast<Phdr*>(elf.data() + h.e_phoff + i * sizeof(Phdr));
    if (p->p_type == PT_LOAD) return *p;
  }
  // A reference cannot be null, so an image without such a segment stops the test here instead of
  // patching unrelated bytes.
  throw std::runtime_error("no PT_LOAD");
}

// A whole library with one header field changed: each rule is met alone, which a file cut
// short (its section headers always gone first) cannot show.
TEST(ElfCheck, EachHeaderThatPointsOutsideTheFileIsNamed) {
  const std::string whole = fs::readFile(KV_ECHO_PLUGIN).value();
  // The patches keep the length, so this is also the size of each patched file. An offset of size
  // - 8 leaves eight bytes, too few for a single header of either table. An offset close to the
  // largest 64-bit value makes offset plus table length wrap round to a small number, which a
  // plain sum would accept.
  const auto size = whole.size();
  struct {
    const char* what;
    std::function<void(std::string&)> patch;
    const char* problem;  // empty: loadable
  } cases[] = {
      {"unchanged", [](std::string&) {}, ""},
      {"magic", [](std::string& e) { e[1] = 'X'; }, "not an ELF file"},
      {"class", [](std::string& e) { e[EI_CLASS] = ELFCLASS32; }, "another kind of machine"},
      {"byte order", [](std::string& e) { e[EI_DATA] = ELFDATA2MSB; }, "another kind of machine"},
      {"type", [](std::string& e) { header(e).e_type = ET_EXEC; }, "not a shared object"},
      {"program header size", [](std::string& e) { header(e).e_phentsize = 0; },
       "no usable program headers"},
      {"program headers", [=](std::string& e) { header(e).e_phoff = size - 8; },
       "program headers past the end of the file"},
      {"program headers wrap", [](std::string& e) { header(e).e_phoff = ~Elf64_Off{0} - 8; },
       "program headers past the end of the file"},
      {"section headers", [=](std::string& e) { header(e).e_shoff = size - 8; },
       "section headers past the end of the file"},
      {"segment size", [=](std::string& e) { firstLoad(e).p_filesz = size + 1; },
       "ends past the end of the file"},
      {"segment offset", [=](std::string& e) { firstLoad(e).p_offset = size; },
       "ends past the end of the file"},
  };
  fs::TempDir dir;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so that patches do not add up.
    std::string elf = whole;
    c.patch(elf);
    const std::string path = dir.file("patched.so");
    ASSERT_FALSE(fs::writeFileAtomic(path, elf));
    // The empty answer needs an exact comparison: each string contains the empty one, so HasSubstr
    // would accept a refusal of the unchanged library.
    if (*c.problem == '\0')
      EXPECT_EQ(elfLoadProblem(path), "");
    else
      EXPECT_THAT(elfLoadProblem(path), HasSubstr(c.problem));
  }
}

TEST(ElfCheck, WhatIsNoLibraryAtAll) {
  fs::TempDir dir;
  const std::string empty = dir.file("empty.so"), text = dir.file("text.so");
  const std::string fifo = dir.file("fifo.so");
  ASSERT_FALSE(fs::writeFileAtomic(empty, ""));
  // 200 bytes are more than the 64 of an ELF header, so this file gets past the length rule and
  // fails on its first bytes.
  ASSERT_FALSE(fs::writeFileAtomic(text, std::string(200, 'x')));
  // Opening a FIFO to read normally waits for a writer, so a check that did so would hang here
  // instead of answering.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  struct {
    std::string path;
    const char* problem;
  } cases[] = {
      {empty, "shorter than an ELF header"},
      {text, "not an ELF file"},
      {fifo, "not a regular file"},
      {dir.path(), "not a regular file"},
      {dir.file("missing.so"), "No such file"},
  };
  for (auto& c : cases) EXPECT_THAT(elfLoadProblem(c.path), HasSubstr(c.problem)) << c.path;
}

}  // namespace
}  // namespace kv::host
