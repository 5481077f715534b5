// The pack and the operator that the records of a station name, kept until changed:
// "unknown" when none was given. One per station: whoever names them (a script's words,
// the command line, the window's station bar) sets them here, and every record, result and
// screen reads them here.
#pragma once

#include <string>

namespace kv::app {

class PackAndOperator {
 public:
  static constexpr const char* kUnknown = "unknown";

  void setPack(const std::string& pack) { pack_ = pack.empty() ? kUnknown : pack; }
  void setOperator(const std::string& name) { operator_ = name.empty() ? kUnknown : name; }
  const std::string& pack() const { return pack_; }
  const std::string& operatorName() const { return operator_; }

 private:
  std::string pack_ = kUnknown, operator_ = kUnknown;
};

}  // namespace kv::app
