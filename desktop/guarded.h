// An event handler's body: what it throws is reported on stderr and goes no further, so that
// neither Qt's loop nor a worker thread ends with it.
#pragma once

#include <cstdio>
#include <exception>

namespace kv::app::qt {

template <class F>
bool guarded(const char* what, F&& f) {
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: unknown failure\n", what);
  }
  return false;
}

}  // namespace kv::app::qt
