// Any bytes a client sends the daemon: decoding never fails badly, and what decodes encodes
// back to the same body.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "simbus/i2c_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kv::app::wire;
  std::span<const uint8_t> body(data, size);
  auto request = decodeRequest(body, nullptr);
  if (!request) return 0;
  const auto frame = request->kind == Kind::Transfer ? encodeTransfer(request->messages)
                                                     : encodeControl(request->line);
  if (!std::equal(frame.begin() + 4, frame.end(), body.begin(), body.end())) std::abort();
  // A reply of the same bytes is judged against the request without reading beyond it.
  (void)decodeReply(body, *request, nullptr);
  return 0;
}
