// HTTP/1.1 requests read from a connection's bytes as they arrive, and answers written as bytes.
// Every limit is decided from the head alone, so a body too large is refused before a byte of it
// is kept; whatever the reader cannot frame for certain it refuses, and the connection closes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "dashboard/request.h"

namespace kv::dashboard {

struct ReadLimits {
  size_t mostHeadBytes = 16 * 1024;  // request line and headers with their line ends
  size_t mostBodyBytes = 4096;
};

// One request as read: the router's fields from the bytes (method, path, query, headers, body)
// and whether the connection stays open after its answer.
struct ReadRequest {
  Request request;
  bool keepAlive = true;
};

// Why a request is not read: the status and its reason, one plain line. The connection closes
// after this answer.
struct Refusal {
  int status = 400;
  std::string reason;
  std::string method, path;  // of the request refused, as far as they were read
};

class RequestReader {
 public:
  enum class Next { More, Request, Refused };

  explicit RequestReader(ReadLimits limits) : limits_(limits) {}

  // Bytes as they came; a request's head and body may arrive in any pieces.
  void add(std::string_view bytes);
  // The next whole request into `out`, or the refusal of what came; More when its bytes are not
  // all there yet. After Refused it stays refused.
  Next next(ReadRequest& out, Refusal& refusal);

  // Whether the request waiting for its body asked to be told to send it (Expect: 100-continue);
  // true once.
  bool takeContinue() { return std::exchange(continueDue_, false); }
  // Whether some bytes of a request that is not whole yet are here.
  bool begun() const;
  // Bytes held: at most a head and a body within the limits and what came after them.
  size_t held() const { return buffer_.size(); }
  // Bytes worth reading now: what completes the request begun, or a head.
  size_t wanted() const;

 private:
  Next readHead(ReadRequest& out, Refusal& refusal);
  Next refuse(Refusal& refusal, int status, std::string reason);

  ReadLimits limits_;
  std::string buffer_;
  size_t searchedTo_ = 0;  // where the search for the head's end resumes
  bool inBody_ = false;
  ReadRequest pending_;  // its head, while its body is on the way
  size_t bodyBytes_ = 0;
  bool continueDue_ = false;
  bool refused_ = false;
  Refusal refusal_;
};

// The reason phrase of a status code ("Not Found"); "Unknown" for one not in the table.
std::string_view reasonPhrase(int status);

// An answer as sent: status line, its headers, Content-Length, Connection: close when `close`,
// and the body unless `withBody` is false (HEAD). A header with a line break in it is dropped.
std::string answerBytes(const Response& r, bool withBody, bool close);

}  // namespace kv::dashboard
