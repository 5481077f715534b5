// Bytes from a hostile client, in pieces as a socket may deliver them: the reader never crashes,
// never holds more than a head and a body within its limits, and every request it gives is one
// the router can take.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dashboard/http_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kv::dashboard;
  constexpr ReadLimits kLimits{.mostHeadBytes = 512, .mostBodyBytes = 64};
  if (size == 0) return 0;
  // The first byte sets the size of the pieces.
  const size_t piece = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  RequestReader reader(kLimits);
  for (size_t at = 0; at < bytes.size(); at += piece) {
    reader.add(bytes.substr(at, piece));
    ReadRequest r;
    Refusal refusal;
    RequestReader::Next n;
    while ((n = reader.next(r, refusal)) == RequestReader::Next::Request) {
      if (r.request.path.empty() || r.request.path[0] != '/') std::abort();
      if (r.request.body.size() > kLimits.mostBodyBytes) std::abort();
      (void)answerBytes(Response{200, r.request.headers, r.request.body}, true, !r.keepAlive);
    }
    if (n == RequestReader::Next::Refused) {
      if (refusal.status < 400 || refusal.reason.empty()) std::abort();
      break;
    }
    if (reader.held() > kLimits.mostHeadBytes + kLimits.mostBodyBytes + piece) std::abort();
  }
  return 0;
}
