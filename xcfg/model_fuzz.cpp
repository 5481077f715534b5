// Any input either fails with a reason that names its line, or loads, and then its written
// form loads back identical.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "xcfg/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = kv::xcfg::parse(text, "fuzz");
  if (!r.ok) {
    if (r.line < 1 || r.error.rfind("fuzz:" + std::to_string(r.line) + ": ", 0) != 0) std::abort();
    return 0;
  }
  auto again = kv::xcfg::parse(kv::xcfg::format(r.model), "fuzz");
  if (!again.ok || !(again.model == r.model)) std::abort();
  return 0;
}
