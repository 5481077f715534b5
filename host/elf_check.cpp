/*
 * Reads a file's ELF headers and says why the file should not go to the dynamic loader, or returns
 * an empty string. The checks run from cheap to detailed: file type and size, then the ELF header,
 * then each program header. Each stage relies on the one before, since the header checks establish
 * the entry size and table position that the segment check reads with.
 */
#include "host/elf_check.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace kv::host {
namespace {

// Taken from this process's pointer size, because a library must have the same ELF class as the
// process loading it.
constexpr bool k64 = sizeof(void*) == 8;
using Ehdr = std::conditional_t<k64, Elf64_Ehdr, Elf32_Ehdr>;
using Phdr = std::conditional_t<k64, Elf64_Phdr, Elf32_Phdr>;
using Shdr = std::conditional_t<k64, Elf64_Shdr, Elf32_Shdr>;
constexpr unsigned char kClass = k64 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kByteOrder =
    std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

// Whether `length` bytes from `offset` lie within a file of `size` bytes, without overflow.
bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  // The first test keeps the subtraction from wrapping. With size 12, offset 10 and length 5, two
  // bytes remain and the answer is false.
  return offset <= size && length <= size - offset;
}

bool readAt(int fd, void* out, std::size_t length, std::uint64_t offset) {
  auto* p = static_cast<char*>(out);
  // pread may return fewer bytes than asked, so the loop continues from where it stopped. An
  // interrupted read is repeated; end of file before `length` bytes counts as failure.
  while (length > 0) {
    ssize_t n = ::pread(fd, p, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

std::string headerProblem(const Ehdr& h, std::uint64_t size) {
  if (std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0) return "not an ELF file";
  // Checked before the other fields, whose layout and byte order match Ehdr only when class and
  // encoding do.
  if (h.e_ident[EI_CLASS] != kClass || h.e_ident[EI_DATA] != kByteOrder)
    return "an ELF file for another kind of machine";
  if (h.e_type != ET_DYN) return "not a shared object";
  // The exact entry size lets segmentProblem read the table straight into an array of Phdr.
  if (h.e_phnum == 0 || h.e_phentsize != sizeof(Phdr)) return "no usable program headers";
  if (!within(h.e_phoff, std::uint64_t{h.e_phnum} * h.e_phentsize, size))
    return "program headers past the end of the file";
  if (h.e_shoff != 0) {
    // With more sections than e_shnum holds, it is 0 and the first header holds the count.
    const std::uint64_t count = h.e_shnum != 0 ? h.e_shnum : 1;
    if (h.e_shentsize != sizeof(Shdr) || !within(h.e_shoff, count * h.e_shentsize, size))
      return "section headers past the end of the file";
  }
  return {};
}

std::string segmentProblem(int fd, const Ehdr& h, std::uint64_t size) {
  std::vector<Phdr> segments(h.e_phnum);
  if (!readAt(fd, segments.data(), segments.size() * sizeof(Phdr), h.e_phoff))
    return "program headers cannot be read";
  for (std::size_t i = 0; i < segments.size(); ++i)
    if (!within(segments[i].p_offset, segments[i].p_filesz, size))
      return "segment " + std::to_string(i) + " ends past the end of the file";
  return {};
}

std::string problemOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  const auto size = static_cast<std::uint64_t>(st.st_size);
  Ehdr h{};
  if (size < sizeof h || !readAt(fd, &h, sizeof h, 0)) return "shorter than an ELF header";
  std::string problem = headerProblem(h, size);
  return problem.empty() ? segmentProblem(fd, h, size) : problem;
}

}  // namespace

std::string elfLoadProblem(const std::string& path) {
  // Non-blocking, so that a FIFO put in a library's place cannot hold the host.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::strerror(errno);
  // The answer is already a string when the descriptor is closed, so closing cannot disturb an
  // errno still to be read.
  std::string problem = problemOf(fd);
  ::close(fd);
  return problem;
}

}  // namespace kv::host
