// Test program for the preloaded shim: opens an i2c-dev node, does one thing to its
// descriptor, then uses what the program then holds. Usage: kv_i2c_shim_descriptor_probe NODE
// CASE. Prints one line for each use; a use that hangs ends the program by its alarm.
#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

namespace {

constexpr unsigned kHangSeconds = 20;
constexpr int kAddress = 0x55;
constexpr uint8_t kVoltage = 0x08;

// Reads errno, so it has to run straight after the failing call. It returns nothing, which lets
// callers write `return failed(...)`; a failed case shows only in the output, since main still
// returns 0.
void failed(const char* what) { std::printf("%s: %s\n", what, std::strerror(errno)); }

// The voltage word of the gauge through `fd`.
void word(int fd) {
  if (::ioctl(fd, I2C_SLAVE, kAddress) < 0) return failed("slave");
  i2c_smbus_data data{};
  i2c_smbus_ioctl_data request{I2C_SMBUS_READ, kVoltage, I2C_SMBUS_WORD_DATA, &data};
  if (::ioctl(fd, I2C_SMBUS, &request) < 0) return failed("word");
  std::printf("word 0x%04x\n", data.word);
}

// Two bytes written at one end arrive at the other.
void carries(const char* what, int in, int out) {
  char got[3] = {};
  if (::write(in, "ok", 2) != 2) return failed("write");
  // Both ends stay open in this process, so if the two bytes never arrive there is no end of file
  // either: the read blocks until the alarm.
  if (::read(out, got, 2) != 2) return failed("read");
  std::printf("%s carried %s\n", what, got);
}

// A socket pair made after the node's number was freed: one end takes that number.
void socketOverFreedNumber(int fd) {
  int s[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, s) != 0) return failed("socketpair");
  // The system hands out the lowest free number. With 3 just freed and the lower ones in use, the
  // pair is 3 and 4, so `reused` is 3 and `other` is 4. The line is printed only when neither end
  // got the number.
  if (s[0] != fd && s[1] != fd) std::printf("the number %d was not reused\n", fd);
  const int reused = s[0] == fd ? s[0] : s[1], other = s[0] == fd ? s[1] : s[0];
  carries("socket", reused, other);
}

// The voltage command written and its word read on a stream of the node.
void streamWord(FILE* f) {
  if (!f) return failed("stream");
  // A buffer the size of the word: the stream reads it in one transfer.
  char buffer[2];
  std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
  if (::ioctl(fileno(f), I2C_SLAVE, kAddress) < 0) return failed("slave");
  const uint8_t command = kVoltage;
  uint8_t bytes[2] = {};
  // The flush sends the command byte to the node now; C also requires a flush or a seek between a
  // write and a following read on the same stream.
  if (std::fwrite(&command, 1, 1, f) != 1 || std::fflush(f) != 0) return failed("fwrite");
  if (std::fread(bytes, 1, 2, f) != 2) return failed("fread");
  // The low byte comes first: 0x34 then 0x12 gives 0x34 | 0x12 << 8 = 0x1234.
  std::printf("stream word 0x%04x\n", bytes[0] | bytes[1] << 8);
  // No return here: a failed seek is printed and the case still goes on to the close.
  if (std::fseek(f, 0, SEEK_SET) != 0) failed("fseek");
  // Taken before fclose, since `f` may not be used after it; F_GETFD then fails with EBADF if the
  // number was released.
  const int fd = fileno(f);
  if (std::fclose(f) != 0) return failed("fclose");
  if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) std::printf("closed with the stream\n");
}

void cloexec(int fd) {
  std::printf("close-on-exec %s\n", (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0 ? "on" : "off");
}

// The node opened as the host opens it; -1 when it could not be.
int opened(const char* node) {
  const int fd = ::open(node, O_RDWR);
  if (fd < 0) failed("open");
  return fd;
}

using Case = std::function<void(const char* node)>;

const std::map<std::string, Case>& cases() {
  static const std::map<std::string, Case> table = {
      {"pipe-over-node",
       [](const char* node) {
         const int fd = opened(node);
         if (fd < 0) return;
         int p[2];
         if (::pipe(p) != 0) return failed("pipe");
         // dup2 closes the node at `fd` and puts the pipe's write end there in one step, with no
         // close call by the program. A write to `fd` must now reach the pipe.
         if (::dup2(p[1], fd) != fd) return failed("dup2");
         carries("pipe", fd, p[0]);
       }},
      {"pipe-over-node-dup3",
       [](const char* node) {
         const int fd = opened(node);
         if (fd < 0) return;
         int p[2];
         if (::pipe(p) != 0) return failed("pipe");
         if (::dup3(p[1], fd, O_CLOEXEC) != fd) return failed("dup3");
         carries("pipe", fd, p[0]);
       }},
      {"fclose-then-socket",
       [](const char* node) {
         const int fd = opened(node);
         if (fd < 0) return;
         FILE* f = ::fdopen(fd, "r+");
         if (!f) return failed("fdopen");
         std::fclose(f);
         // fclose closed the descriptor under the stream too, so from here `fd` is only a number
         // to compare with.
         socketOverFreedNumber(fd);
       }},
      {"close-then-socket",
       [](const char* node) {
         const int fd = opened(node);
         if (fd < 0) return;
         ::close(fd);
         socketOverFreedNumber(fd);
       }},
      {"system-call-close-then-socket",
       [](const char* node) {
         const int fd = opened(node);
         if (fd < 0) return;
         ::syscall(SYS_close, fd);
         // The close was made through syscall(), so code that stands in for the C library's close
         // function alone does not see the number being freed.
         socketOverFreedNumber(fd);
       }},
      {"close-range-then-socket",
       [](const char* node) {
         const int fd = opened(node);
         if (fd < 0) return;
         if (::close_range(fd, fd, 0) != 0) return failed("close_range");
         socketOverFreedNumber(fd);
       }},
      {"closefrom-then-socket",
       [](const char* node) {
         const int fd = opened(node);
         if (fd < 0) return;
         ::closefrom(fd);
         socketOverFreedNumber(fd);
       }},
      {"close-range-cloexec",
       [](const char* node) {
         const int fd = opened(node);
         if (fd < 0) return;
         // With this flag the range is only marked close-on-exec and stays open, so the word must
         // still be readable through `fd`.
         if (::close_range(fd, fd, CLOSE_RANGE_CLOEXEC) != 0) return failed("close_range");
         word(fd);
       }},
      {"dup-then-close",
       [](const char* node) {
         const int fd = opened(node);
         if (fd < 0) return;
         const int copy = ::dup(fd);
         ::close(fd);
         word(copy);
       }},
      {"dup2-then-close",
       [](const char* node) {
         const int fd = opened(node);
         if (fd < 0) return;
         // Returns the new number, 9, on success. The open node lives on through it after `fd` is
         // closed.
         if (::dup2(fd, 9) != 9) return failed("dup2");
         ::close(fd);
         word(9);
       }},
      {"dup3-then-close",
       [](const char* node) {
         const int fd = opened(node);
         if (fd < 0) return;
         if (::dup3(fd, 9, O_CLOEXEC) != 9) return failed("dup3");
         ::close(fd);
         word(9);
         cloexec(9);
       }},
      {"dupfd-then-close",
       [](const char* node) {
         const int fd = opened(node);
         if (fd < 0) return;
         // Takes the lowest free number from 20 up, with close-on-exec off; the check below skips
         // the word when the call failed and gave -1.
         const int copy = ::fcntl(fd, F_DUPFD, 20);
         ::close(fd);
         if (copy >= 20) word(copy);
         cloexec(copy);
       }},
      {"dupfd-cloexec-then-close",
       [](const char* node) {
         const int fd = opened(node);
         if (fd < 0) return;
         const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 20);
         ::close(fd);
         if (copy >= 20) word(copy);
         cloexec(copy);
       }},
      {"fdopen",
       [](const char* node) {
         const int fd = opened(node);
         if (fd < 0) return;
         streamWord(::fdopen(fd, "r+"));
       }},
      {"fopen", [](const char* node) { streamWord(std::fopen(node, "r+e")); }},
      {"fopen-other",
       [](const char*) {
         FILE* f = std::fopen("/dev/null", "w");
         if (!f) return failed("fopen");
         // fputs may only fill the stream's buffer; the flush makes the write happen here, so its
         // failure is seen.
         const bool wrote = std::fputs("x", f) >= 0 && std::fflush(f) == 0;
         std::printf("/dev/null %s\n", wrote && std::fclose(f) == 0 ? "written" : "refused");
       }},
  };
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || !cases().contains(argv[2])) {
    std::fprintf(stderr, "usage: %s NODE CASE\n", argv[0]);
    return 2;
  }
  // Unbuffered, because a process killed by SIGALRM does not flush its streams: lines printed
  // before a hang would be lost when output goes to a pipe.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  ::alarm(kHangSeconds);
  cases().at(argv[2])(argv[1]);
  return 0;
}
