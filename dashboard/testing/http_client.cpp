/*
 * Sends one HTTP/1.1 request over a plain socket and returns the parsed answer, or nothing with
 * the reason in `error`. httpRequest splits the URL, then connects, sends and receives against a
 * single deadline, so a slow step leaves less time for the next. Received bytes pile up in one
 * string that is examined again after each read until it holds a whole response or the peer
 * closes. The same header and chunk parsers serve both that check and the final parse, so the two
 * agree on where a body ends.
 */
#include "dashboard/testing/http_client.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace kv::browser {
namespace {

using Clock = std::chrono::steady_clock;

std::string lower(std::string s) {
  // The parameter is an unsigned char because tolower is undefined for negative values other than
  // EOF, which a plain char above 127 can be.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  // Text of blanks alone has no first character to start from and gives "".
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::optional<size_t> number(const std::string& text, int base) {
  size_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  // The whole text must be a number: "", "12a" and a value too large for size_t all give nothing.
  if (ec != std::errc() || ptr == text.data() || ptr != end) return std::nullopt;
  return value;
}

// Undoes the chunked coding. Nothing when `raw` does not yet hold the last chunk; `error` set
// when it is malformed.
std::optional<std::string> unchunk(const std::string& raw, size_t at, std::string& error) {
  std::string body;
  for (;;) {
    // `at` stands at the start of a size line. For "5\r\nhello\r\n0\r\n" the size is 5, `at` moves
    // to 3, "hello" is appended, `at` moves to 10, and the size 0 ends the body.
    const size_t eol = raw.find("\r\n", at);
    if (eol == std::string::npos) return std::nullopt;
    std::string size = raw.substr(at, eol - at);
    size = trim(size.substr(0, size.find(';')));  // chunk extensions mean nothing to us
    const auto n = number(size, 16);
    if (!n) {
      error = "a chunk size that is not a number: \"" + size + "\"";
      return std::nullopt;
    }
    at = eol + 2;
    if (*n == 0) return body;  // trailers, if any, carry nothing we read
    // The 2 is for the line end that follows the data. Returning with `error` untouched tells the
    // caller that more bytes are needed, not that the coding is wrong.
    if (raw.size() < at + *n + 2) return std::nullopt;
    body.append(raw, at, *n);
    at += *n + 2;
  }
}

// The header names are in lower case, so lookups must be too. `bodyAt` is an index into the raw
// text the head was parsed from.
struct Head {
  int status = 0;
  std::map<std::string, std::string> headers;
  size_t bodyAt = 0;
};

std::optional<Head> parseHead(const std::string& raw, std::string& error) {
  const size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) {
    error = "the answer ends before its headers do";
    return std::nullopt;
  }
  Head head;
  head.bodyAt = end + 4;
  size_t at = raw.find("\r\n");
  const std::string statusLine = raw.substr(0, at);
  // "HTTP/1.1 200" is 12 characters long, with the code at offset 9, so this length makes the
  // substr below valid.
  if (statusLine.rfind("HTTP/1.", 0) != 0 || statusLine.size() < 12) {
    error = "not an HTTP/1 status line: \"" + statusLine + "\"";
    return std::nullopt;
  }
  const auto code = number(statusLine.substr(9, 3), 10);
  if (!code) {
    error = "no status code in \"" + statusLine + "\"";
    return std::nullopt;
  }
  head.status = static_cast<int>(*code);
  // `at` stands on the line end before the next header, and `end` on the one that closes the last
  // header, so the loop stops when they meet. With no headers they are equal from the start.
  while (at < end) {
    const size_t next = raw.find("\r\n", at + 2);
    const std::string line = raw.substr(at + 2, next - at - 2);
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
      error = "a header line without a colon: \"" + line + "\"";
      return std::nullopt;
    }
    // When a name occurs twice, the later value replaces the earlier.
    head.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    at = next;
  }
  return head;
}

bool chunked(const Head& h) {
  auto it = h.headers.find("transfer-encoding");
  // Searched for within the value, since the header may list several codings, as in "gzip,
  // chunked".
  return it != h.headers.end() && lower(it->second).find("chunked") != std::string::npos;
}

std::optional<size_t> contentLength(const Head& h) {
  auto it = h.headers.find("content-length");
  if (it == h.headers.end()) return std::nullopt;
  // A header that is absent and one that is not a number both give nothing; parseHttpResponse
  // tells them apart by looking for the header itself.
  return number(it->second, 10);
}

int remainingMs(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Never negative, because poll takes a negative timeout as no timeout and would wait forever.
  return static_cast<int>(std::max<long long>(0, left));
}

// Waits until the socket is ready for `events` or the deadline passes.
bool ready(int fd, short events, Clock::time_point deadline) {
  pollfd p{fd, events, 0};
  for (;;) {
    // The time left is worked out again on each pass, so a wait interrupted by signals still ends
    // at the deadline. An error or hangup on the socket also counts as ready; the call that
    // follows then reports it.
    const int r = ::poll(&p, 1, remainingMs(deadline));
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

// Owns one descriptor, with -1 for none, and closes it at the end. connect() must have succeeded
// before sendAll() or receive() is called.
class Socket {
 public:
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connect(const HttpUrl& url, Clock::time_point deadline, std::string& error);
  bool sendAll(const std::string& data, Clock::time_point deadline, std::string& error);
  bool receive(std::string& raw, Clock::time_point deadline, std::string& error);

 private:
  int fd_ = -1;
};

bool Socket::connect(const HttpUrl& url, Clock::time_point deadline, std::string& error) {
  addrinfo hints{};
  // The address family is left open, so both IPv4 and IPv6 addresses are tried in the order the
  // resolver gives.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(url.port);
  if (const int r = ::getaddrinfo(url.host.c_str(), port.c_str(), &hints, &found); r != 0) {
    error = "cannot resolve " + url.host + ": " + ::gai_strerror(r);
    return false;
  }
  std::string why = "no address for " + url.host;
  for (addrinfo* a = found; a; a = a->ai_next) {
    // Non-blocking, so that connect returns at once and the waiting is done in ready(), under the
    // deadline. SOCK_CLOEXEC keeps the descriptor out of programs started meanwhile.
    fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd_ < 0) continue;
    int r = ::connect(fd_, a->ai_addr, a->ai_addrlen);
    // A socket becomes writable when its connect has failed as well as when it has succeeded;
    // SO_ERROR tells which. The result is put into errno so that the message below serves
    // immediate and delayed failures alike.
    if (r != 0 && errno == EINPROGRESS && ready(fd_, POLLOUT, deadline)) {
      int soError = 0;
      socklen_t len = sizeof soError;
      ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soError, &len);
      r = soError == 0 ? 0 : -1;
      errno = soError ? soError : ETIMEDOUT;
    } else if (r != 0 && errno == EINPROGRESS) {
      errno = ETIMEDOUT;
    }
    if (r == 0) {
      ::freeaddrinfo(found);
      return true;
    }
    // Overwritten by each failed address, so the error returned is that of the last one tried.
    why = "cannot connect to " + url.host + ":" + port + ": " + std::strerror(errno);
    ::close(fd_);
    // Keeps the destructor from closing the same descriptor again.
    fd_ = -1;
  }
  ::freeaddrinfo(found);
  error = why;
  return false;
}

bool Socket::sendAll(const std::string& data, Clock::time_point deadline, std::string& error) {
  for (size_t sent = 0; sent < data.size();) {
    if (!ready(fd_, POLLOUT, deadline)) {
      error = "the request could not be sent in time";
      return false;
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE could
    // end the test process. send may take part of the data, and the loop then goes on from there.
    const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) {
      error = std::string("send: ") + std::strerror(errno);
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads until the response is whole or the peer closes.
bool Socket::receive(std::string& raw, Clock::time_point deadline, std::string& error) {
  char buffer[16384];
  while (!responseComplete(raw)) {
    if (!ready(fd_, POLLIN, deadline)) {
      error = "no whole answer in time (" + std::to_string(raw.size()) + " bytes came)";
      return false;
    }
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) {
      error = std::string("recv: ") + std::strerror(errno);
      return false;
    }
    // The peer has closed. This is not judged here: it is the normal end of a body without a
    // length, and parseHttpResponse reports one that was cut short.
    if (n == 0) return true;
    raw.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<HttpUrl> parseHttpUrl(const std::string& url, std::string& error) {
  const std::string scheme = "http://";
  if (url.rfind(scheme, 0) != 0) {
    error = "not an http:// URL: " + url;
    return std::nullopt;
  }
  const size_t slash = url.find('/', scheme.size());
  const std::string authority = url.substr(scheme.size(), slash - scheme.size());
  HttpUrl u;
  u.target = slash == std::string::npos ? "/" : url.substr(slash);
  const size_t colon = authority.rfind(':');
  u.host = authority.substr(0, colon);
  if (colon != std::string::npos) {
    const auto port = number(authority.substr(colon + 1), 10);
    if (!port || *port == 0 || *port > 65535) {
      error = "not a port in " + url;
      return std::nullopt;
    }
    u.port = static_cast<int>(*port);
  }
  if (u.host.empty()) {
    error = "no host in " + url;
    return std::nullopt;
  }
  return u;
}

bool responseComplete(const std::string& raw) {
  std::string error;
  const auto head = parseHead(raw, error);
  if (!head) return false;
  // These statuses carry no body, so the head alone is the whole response.
  if (head->status / 100 == 1 || head->status == 204 || head->status == 304) return true;
  // Malformed chunks count as complete: reading on would not mend them, and parseHttpResponse then
  // names the fault.
  if (chunked(*head)) return unchunk(raw, head->bodyAt, error).has_value() || !error.empty();
  if (const auto length = contentLength(*head)) return raw.size() >= head->bodyAt + *length;
  // With neither chunks nor a usable length, the end is known only when the peer closes.
  return false;
}

std::optional<HttpResponse> parseHttpResponse(const std::string& raw, std::string& error) {
  const auto head = parseHead(raw, error);
  if (!head) return std::nullopt;
  HttpResponse r;
  r.status = head->status;
  r.headers = head->headers;
  // Tested before the length, since chunked coding overrides Content-Length in HTTP.
  if (chunked(*head)) {
    auto body = unchunk(raw, head->bodyAt, error);
    if (!body) {
      if (error.empty()) error = "the answer ends inside its chunks";
      return std::nullopt;
    }
    r.body = std::move(*body);
  } else if (const auto length = contentLength(*head)) {
    if (raw.size() < head->bodyAt + *length) {
      error = "the answer ends " + std::to_string(head->bodyAt + *length - raw.size()) +
              " bytes before its announced length";
      return std::nullopt;
    }
    r.body = raw.substr(head->bodyAt, *length);
  } else if (head->headers.count("content-length")) {
    error = "a content length that is not a number: " + head->headers.at("content-length");
    return std::nullopt;
  } else {
    // No length was announced, so everything up to the close is the body.
    r.body = raw.substr(head->bodyAt);
  }
  return r;
}

std::optional<HttpResponse> httpRequest(const std::string& method, const std::string& url,
                                        const std::string& body, std::chrono::milliseconds bound,
                                        std::string& error) {
  const auto u = parseHttpUrl(url, error);
  if (!u) return std::nullopt;
  const auto deadline = Clock::now() + bound;
  // "Connection: close" asks the server to close after its answer, which ends a body that has no
  // length.
  std::string request = method + " " + u->target + " HTTP/1.1\r\nHost: " + u->host + ":" +
                        std::to_string(u->port) + "\r\nConnection: close\r\n";
  // A POST without a body still announces a length of 0, so the server does not wait for one.
  if (!body.empty() || method == "POST")
    request += "Content-Type: application/json; charset=utf-8\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  Socket socket;
  std::string raw;
  if (!socket.connect(*u, deadline, error) || !socket.sendAll(request, deadline, error) ||
      !socket.receive(raw, deadline, error)) {
    error = method + " " + url + ": " + error;
    return std::nullopt;
  }
  auto response = parseHttpResponse(raw, error);
  if (!response) error = method + " " + url + ": " + error;
  return response;
}

std::string percentEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Works byte by byte, so a character of several UTF-8 bytes becomes several escapes. For '<',
  // 0x3C, the high half 3 and the low half 12 pick "3" and "C", giving "%3C".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace kv::browser
