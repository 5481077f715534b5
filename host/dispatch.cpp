/*
 * Registers a control's properties and methods and runs them by name for a host. Descriptions and
 * callables sit in two parallel lists; registration appends to both, so an index found in one is
 * valid in the other. Reads, writes and calls look up the entry, then run it under a guard that
 * turns exceptions into status numbers, with 0 for success.
 */
#include "host/dispatch.h"

#include <exception>

#include "platform/text/names.h"
#include "platform/ui/errors.h"

namespace kv::host {
namespace {

// Runs a member; a run-time error escaping it becomes its number, anything else 440.
template <class F>
int32_t guarded(F&& f) {
  try {
    return f();
  } catch (const ui::RuntimeError& e) {
    return e.number();
  } catch (...) {
    return dispatch_error::kUnexpected;
  }
}

}  // namespace

void Dispatch::property(std::string name, Getter get, Setter set) {
  Member m{std::move(name), Member::Kind::Property, bool(get), bool(set), 0};
  members_.push_back(std::move(m));
  entries_.push_back({std::move(get), std::move(set), {}});
}

void Dispatch::rawMethod(std::string name, int arity, RawMethod fn) {
  members_.push_back({std::move(name), Member::Kind::Method, false, false, arity});
  entries_.push_back({{}, {}, std::move(fn)});
}

const Dispatch::Entry* Dispatch::find(std::string_view name, Member::Kind kind) const {
  // The first match wins, so a second member of the same kind and name is never reached. A
  // property and a method may share a name.
  for (size_t i = 0; i < members_.size(); ++i)
    if (members_[i].kind == kind && text::sameName(members_[i].name, name)) return &entries_[i];
  return nullptr;
}

int32_t Dispatch::get(std::string_view name, Value& out) const {
  const Entry* e = find(name, Member::Kind::Property);
  if (!e) return dispatch_error::kNoSuchMember;
  if (!e->get) return dispatch_error::kWriteOnly;
  return guarded([&] {
    // If the getter throws, the assignment does not happen and `out` keeps its old value.
    out = e->get();
    return 0;
  });
}

int32_t Dispatch::set(std::string_view name, const Value& value) const {
  const Entry* e = find(name, Member::Kind::Property);
  if (!e) return dispatch_error::kNoSuchMember;
  if (!e->set) return dispatch_error::kReadOnly;
  return guarded([&] { return e->set(value); });
}

int32_t Dispatch::call(std::string_view name, std::vector<Value>& args, Value& result) const {
  const Entry* e = find(name, Member::Kind::Method);
  if (!e) return dispatch_error::kNoSuchMember;
  // Cleared first, so a method that returns nothing does not leave an earlier call's result
  // behind.
  result = Value();
  return guarded([&] { return e->method(args, result); });
}

}  // namespace kv::host
