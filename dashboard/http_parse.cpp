/*
 * Cuts a connection's bytes into whole requests and turns answers back into bytes. What add
 * gathers is taken out by next in two stages: readHead finds the blank line that ends the head,
 * checks the head and parks it in pending_, then next waits until bodyBytes_ bytes of body are
 * buffered and hands the request out. The helpers report a problem as a Fault, which readHead
 * turns into a lasting refusal. Callers repeat next while it gives Request, since one add may
 * bring several requests. answerBytes and reasonPhrase keep no state.
 */
#include "dashboard/http_parse.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/text/names.h"

namespace kv::dashboard {
namespace {

constexpr std::string_view kLineEnd = "\r\n", kHeadEnd = "\r\n\r\n";
// More digits than this cannot be a length within any limit, and would overflow.
constexpr size_t kMostLengthDigits = 18;

struct Phrase {
  int status;
  std::string_view text;
};
constexpr std::array kPhrases{
    Phrase{.status = 200, .text = "OK"},
    Phrase{.status = 204, .text = "No Content"},
    Phrase{.status = 301, .text = "Moved Permanently"},
    Phrase{.status = 302, .text = "Found"},
    Phrase{.status = 303, .text = "See Other"},
    Phrase{.status = 304, .text = "Not Modified"},
    Phrase{.status = 307, .text = "Temporary Redirect"},
    Phrase{.status = 308, .text = "Permanent Redirect"},
    Phrase{.status = 400, .text = "Bad Request"},
    Phrase{.status = 401, .text = "Unauthorized"},
    Phrase{.status = 403, .text = "Forbidden"},
    Phrase{.status = 404, .text = "Not Found"},
    Phrase{.status = 405, .text = "Method Not Allowed"},
    Phrase{.status = 408, .text = "Request Timeout"},
    Phrase{.status = 411, .text = "Length Required"},
    Phrase{.status = 413, .text = "Content Too Large"},
    Phrase{.status = 414, .text = "URI Too Long"},
    Phrase{.status = 421, .text = "Misdirected Request"},
    Phrase{.status = 429, .text = "Too Many Requests"},
    Phrase{.status = 431, .text = "Request Header Fields Too Large"},
    Phrase{.status = 500, .text = "Internal Server Error"},
    Phrase{.status = 501, .text = "Not Implemented"},
    Phrase{.status = 503, .text = "Service Unavailable"},
    Phrase{.status = 505, .text = "HTTP Version Not Supported"},
};

// ASCII ranges are compared directly so the locale has no say. The view of the punctuation leaves
// out the literal's closing NUL, so a zero byte is not a token character.
bool isTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar);
}

// Visible bytes, spaces and tabs, and any byte from 0x80: no control character.
bool isFieldValue(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) {
    // Where char is signed, a byte from 0x80 would compare as negative, fall below 0x20 and be
    // refused; the cast keeps UTF-8 values acceptable.
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
  });
}

// Takes a path with an optional query and leaves percent escapes undecoded. An absolute URL or "*"
// fails on the first character, and bytes from 0x80 must come percent-encoded.
bool isTarget(std::string_view s) {
  return !s.empty() && s[0] == '/' && std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F;
  });
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The comma-separated elements of a header's value, lowercase and trimmed.
std::vector<std::string> elements(std::string_view value) {
  std::vector<std::string> out;
  size_t at = 0;
  // The bound includes size() so that an empty last element ends the loop normally. "Keep-Alive,
  // CLOSE" has 17 characters: the first element ends at 10, the second starts at 11 and ends at
  // 17, and at becomes 18, which stops it.
  while (at <= value.size()) {
    size_t end = value.find(',', at);
    if (end == std::string_view::npos) end = value.size();
    if (auto e = trimmed(value.substr(at, end - at)); !e.empty()) out.push_back(lowered(e));
    at = end + 1;
  }
  return out;
}

// Gives at least one line, even for text without a line end, so the caller may take front()
// unchecked. The views point into `head` and last no longer than its bytes.
std::vector<std::string_view> lines(std::string_view head) {
  std::vector<std::string_view> out;
  size_t at = 0;
  for (;;) {
    const size_t end = head.find(kLineEnd, at);
    out.push_back(head.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) return out;
    at = end + kLineEnd.size();
  }
}

// What a helper found wrong, as the status and text to answer with. An empty MaybeFault means the
// reading goes on.
struct Fault {
  int status;
  std::string reason;
};
using MaybeFault = std::optional<Fault>;

MaybeFault readRequestLine(std::string_view line, ReadRequest& out) {
  // Exactly two spaces are accepted, so "GET  / HTTP/1.1", with three, is refused instead of being
  // read with an empty target.
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    return Fault{400, "the request line is METHOD TARGET HTTP/1.1"};
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (!isToken(method)) return Fault{400, "the request line is METHOD TARGET HTTP/1.1"};
  // Stored before the version and target are checked, so that a refusal for either can still name
  // the method.
  out.request.method = std::string(method);
  // A version of the right shape, such as HTTP/2.0, gets 505; anything else, such as SPDY, is a
  // malformed line and gets 400.
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    const bool looksHttp = version.size() == 8 && version.substr(0, 5) == "HTTP/" &&
                           std::isdigit(static_cast<unsigned char>(version[5])) &&
                           version[6] == '.' &&
                           std::isdigit(static_cast<unsigned char>(version[7]));
    if (looksHttp) return Fault{505, "only HTTP/1.1 and HTTP/1.0 are answered here"};
    return Fault{400, "the request line is METHOD TARGET HTTP/1.1"};
  }
  if (!isTarget(target)) return Fault{400, "the target is a path from / in visible characters"};
  const size_t q = target.find('?');
  // Without a '?', q is npos and substr takes the whole target. "/?" gives the path "/" and an
  // empty query, the same as "/" alone.
  out.request.path = std::string(target.substr(0, q));
  out.request.query = q == std::string_view::npos ? "" : std::string(target.substr(q + 1));
  // The version's default; readFraming may change it once the Connection headers are known.
  out.keepAlive = version == "HTTP/1.1";
  return std::nullopt;
}

// Needs a line that is not empty, as front() is read at once. readHead ensures it: leading blank
// lines are gone, and the first empty line after that ends the head.
MaybeFault readHeaderLine(std::string_view line, ReadRequest& out) {
  if (line.front() == ' ' || line.front() == '\t')
    return Fault{400, "a header folded onto the next line is not read"};
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || !isToken(line.substr(0, colon)))
    return Fault{400, "a header is NAME: VALUE"};
  const std::string_view value = trimmed(line.substr(colon + 1));
  if (!isFieldValue(value)) return Fault{400, "a header holds no control characters"};
  out.request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return std::nullopt;
}

// The body's length from its Content-Length headers, all the same; nothing for none.
MaybeFault readLength(const Request& r, std::optional<size_t>& length) {
  for (const auto& [name, value] : r.headers) {
    if (!text::sameName(name, "Content-Length")) continue;
    if (value.empty() ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return Fault{400, "Content-Length is a number of bytes"};
    // Leading zeros do not count: "0003" has one digit that matters. For "000" nothing but zeros
    // is found, min turns npos into the size, and the count is 0.
    const size_t digits = value.size() - std::min(value.find_first_not_of('0'), value.size());
    // Too many digits become SIZE_MAX instead of making stoull throw, and readFraming then finds
    // the length over its limit and answers 413.
    const size_t n = digits > kMostLengthDigits ? SIZE_MAX : std::stoull(value);
    if (length && *length != n) return Fault{400, "two Content-Length headers differ"};
    length = n;
  }
  return std::nullopt;
}

// Decides where the body ends and whether the connection stays open, from the headers alone.
// `bodyBytes` is set to the length found before it is compared with the limit, so it means
// something only when no fault is returned.
MaybeFault readFraming(ReadRequest& out, const ReadLimits& limits, size_t& bodyBytes) {
  const Request& r = out.request;
  size_t hosts = 0;
  std::optional<std::string> coding;
  bool closeAsked = false, keepAsked = false;
  for (const auto& [name, value] : r.headers) {
    if (text::sameName(name, "Host")) ++hosts;
    if (text::sameName(name, "Transfer-Encoding")) coding = value;
    if (text::sameName(name, "Connection"))
      for (const std::string& option : elements(value)) {
        closeAsked = closeAsked || option == "close";
        keepAsked = keepAsked || option == "keep-alive";
      }
  }
  // HTTP/1.1 stays open unless asked to close; HTTP/1.0 closes unless asked to stay.
  if (closeAsked)
    out.keepAlive = false;
  else if (keepAsked)
    out.keepAlive = true;
  if (hosts > 1) return Fault{400, "a request has one Host header"};
  std::optional<size_t> length;
  // Read before the transfer coding is judged, because a request with both a length and a coding
  // has two possible ends and must get 400, not 411 or 501.
  if (auto fault = readLength(r, length)) return fault;
  if (coding) {
    if (length) return Fault{400, "a request has Content-Length or Transfer-Encoding, not both"};
    const auto codings = elements(*coding);
    if (!codings.empty() && codings.back() == "chunked")
      return Fault{411, "send the body with a Content-Length"};
    return Fault{501, "no Transfer-Encoding is read here"};
  }
  bodyBytes = length.value_or(0);
  if (bodyBytes > limits.mostBodyBytes)
    return Fault{413, "the body is larger than " + std::to_string(limits.mostBodyBytes) + " bytes"};
  return std::nullopt;
}

}  // namespace

// After a refusal the bytes are dropped, so a client that keeps sending cannot make the buffer
// grow again.
void RequestReader::add(std::string_view bytes) {
  if (!refused_) buffer_.append(bytes);
}

bool RequestReader::begun() const { return inBody_ || !buffer_.empty(); }

size_t RequestReader::wanted() const {
  if (refused_) return 0;
  if (inBody_) return buffer_.size() < bodyBytes_ ? bodyBytes_ - buffer_.size() : 0;
  // One byte more than a head may have: that byte takes the buffer over the limit and lets
  // readHead answer 431. With a limit of 256 and 200 bytes held, 57 are wanted.
  return buffer_.size() <= limits_.mostHeadBytes ? limits_.mostHeadBytes + 1 - buffer_.size() : 0;
}

// Called from readHead, before inBody_ is set, so with the buffer emptied begun() is false
// afterwards. The copy kept in refusal_, with any method and path readHead put there, is what
// later calls of next repeat.
RequestReader::Next RequestReader::refuse(Refusal& refusal, int status, std::string reason) {
  refused_ = true;
  refusal_.status = status;
  refusal_.reason = std::move(reason);
  buffer_.clear();
  buffer_.shrink_to_fit();
  refusal = refusal_;
  return Next::Refused;
}

RequestReader::Next RequestReader::next(ReadRequest& out, Refusal& refusal) {
  if (refused_) {
    refusal = refusal_;
    return Next::Refused;
  }
  if (!inBody_) {
    // Request from readHead means that the head is done, not the whole request; the body is still
    // to be checked below.
    if (const Next n = readHead(out, refusal); n != Next::Request) return n;
  }
  if (buffer_.size() < bodyBytes_) return Next::More;
  // The body is already here, so there is no point in telling the client to send it.
  continueDue_ = false;
  pending_.request.body = buffer_.substr(0, bodyBytes_);
  // Bytes past the body stay at the front of the buffer as the start of the next request.
  buffer_.erase(0, bodyBytes_);
  inBody_ = false;
  bodyBytes_ = 0;
  out = std::move(pending_);
  pending_ = {};
  return Next::Request;
}

RequestReader::Next RequestReader::readHead(ReadRequest&, Refusal& refusal) {
  // Blank lines before a request are allowed, as after a body that a client ended with CR LF.
  size_t blank = 0;
  while (buffer_.compare(blank, kLineEnd.size(), kLineEnd) == 0) blank += kLineEnd.size();
  if (blank) {
    buffer_.erase(0, blank);
    // Erasing shifts the bytes, so the old position no longer marks what has been searched.
    searchedTo_ = 0;
  }
  // Steps back by the marker's length, because CR LF CR LF may be split between pieces. With 40
  // bytes searched the search resumes at 36, instead of rescanning the whole head for each piece.
  const size_t from = searchedTo_ > kHeadEnd.size() ? searchedTo_ - kHeadEnd.size() : 0;
  const size_t end = buffer_.find(kHeadEnd, from);
  if (end == std::string::npos) {
    searchedTo_ = buffer_.size();
    if (buffer_.size() > limits_.mostHeadBytes)
      return refuse(
          refusal, 431,
          "the request's head is larger than " + std::to_string(limits_.mostHeadBytes) + " bytes");
    return Next::More;
  }
  const size_t headBytes = end + kHeadEnd.size();
  // A long head may arrive complete in one piece and so miss the check above; this one makes the
  // result independent of the pieces.
  if (headBytes > limits_.mostHeadBytes)
    return refuse(
        refusal, 431,
        "the request's head is larger than " + std::to_string(limits_.mostHeadBytes) + " bytes");
  const std::string_view head(buffer_.data(), end);
  // The split takes out each CR LF pair, so a CR or LF left in a line stands alone. It is refused
  // because another reader might see a line end there.
  const auto all = lines(head);
  for (std::string_view line : all)
    if (line.find_first_of("\r\n") != std::string_view::npos)
      return refuse(refusal, 400, "every line of a request ends with CR LF");
  ReadRequest read;
  MaybeFault fault = readRequestLine(all.front(), read);
  for (size_t i = 1; !fault && i < all.size(); ++i) fault = readHeaderLine(all[i], read);
  size_t bodyBytes = 0;
  if (!fault) fault = readFraming(read, limits_, bodyBytes);
  if (fault) {
    // Both may be empty when the request line itself was at fault.
    refusal_.method = read.request.method;
    refusal_.path = read.request.path;
    return refuse(refusal, fault->status, std::move(fault->reason));
  }
  // Safe to erase now that `read` holds its own strings; `head` and `all` point into these bytes
  // and must not be used below.
  buffer_.erase(0, headBytes);
  searchedTo_ = 0;
  inBody_ = true;
  bodyBytes_ = bodyBytes;
  const auto expect = read.request.header("Expect");
  continueDue_ = bodyBytes > 0 && expect && lowered(*expect) == "100-continue";
  pending_ = std::move(read);
  return Next::Request;
}

std::string_view reasonPhrase(int status) {
  for (const Phrase& p : kPhrases)
    if (p.status == status) return p.text;
  return "Unknown";
}

// Headers that could break the framing are skipped, as are the answer's own Content-Length and
// Connection, which are written here from the real body and `close`. The length is the body's size
// even when the body is left out, as HEAD needs.
std::string answerBytes(const Response& r, bool withBody, bool close) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " ";
  out += reasonPhrase(r.status);
  out += kLineEnd;
  for (const auto& [name, value] : r.headers) {
    if (name.find_first_of("\r\n:") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos ||
        text::sameName(name, "Content-Length") || text::sameName(name, "Connection"))
      continue;
    out += name + ": " + value + "\r\n";
  }
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  if (close) out += "Connection: close\r\n";
  out += kLineEnd;
  if (withBody) out += r.body;
  return out;
}

}  // namespace kv::dashboard
