// Any bytes get an answer and never a crash; bytes that pass have every segment inside them.
#include <elf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/elf_check.h"

namespace {

// The check reads a file: the input goes into one in memory, reopened by its path.
struct MemoryFile {
  int fd = ::memfd_create("elf-check-fuzz", 0);
  std::string path = "/proc/self/fd/" + std::to_string(fd);
};

void checkSegmentsInside(const uint8_t* data, size_t size) {
  Elf64_Ehdr h;
  std::memcpy(&h, data, sizeof h);
  for (size_t i = 0; i < h.e_phnum; ++i) {
    Elf64_Phdr p;
    std::memcpy(&p, data + h.e_phoff + i * sizeof p, sizeof p);
    if (p.p_offset > size || p.p_filesz > size - p.p_offset) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFile file;
  if (file.fd < 0 || ::ftruncate(file.fd, 0) != 0) std::abort();
  if (size > 0 && ::pwrite(file.fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  if (kv::host::elfLoadProblem(file.path).empty()) checkSegmentsInside(data, size);
  return 0;
}
