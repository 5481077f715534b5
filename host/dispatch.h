// A control's members as a host reaches them: properties read and written and methods called
// by name (case-insensitive) with typed values. Method parameters are by reference: after the
// call the host's argument values hold what the method left in them. A failure is a status;
// nothing the member throws crosses back to the host.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/value.h"

namespace kv::host {

class Dispatch {
 public:
  using Getter = std::function<Value()>;
  using Setter = std::function<int32_t(const Value&)>;
  using RawMethod = std::function<int32_t(std::vector<Value>& args, Value& result)>;

  struct Member {
    std::string name;
    enum class Kind { Property, Method } kind;
    bool readable = false, writable = false;
    int arity = 0;
  };

  // Either accessor may be empty: a read-only or write-only property.
  void property(std::string name, Getter get, Setter set = {});
  // A property of type T backed by a getter and a setter taking T.
  template <class T>
  void typedProperty(std::string name, std::function<T()> get, std::function<void(T)> set) {
    Getter g;
    if (get) g = [get] { return Value(get()); };
    Setter s;
    if (set) {
      s = [set](const Value& v) -> int32_t {
        T t{};
        if (int32_t st = convert(v, t)) return st;
        set(std::move(t));
        return 0;
      };
    }
    property(std::move(name), std::move(g), std::move(s));
  }

  // A method with parameters P... taken by reference; `fn` returns void or a value.
  template <class... P, class F>
  void method(std::string name, F fn) {
    rawMethod(std::move(name), sizeof...(P), [fn](std::vector<Value>& args, Value& result) {
      return invoke<P...>(fn, args, result, std::index_sequence_for<P...>{});
    });
  }
  void rawMethod(std::string name, int arity, RawMethod fn);

  int32_t get(std::string_view name, Value& out) const;
  int32_t set(std::string_view name, const Value& value) const;
  int32_t call(std::string_view name, std::vector<Value>& args, Value& result) const;
  const std::vector<Member>& members() const { return members_; }

 private:
  template <class... P, class F, size_t... I>
  static int32_t invoke(F& fn, std::vector<Value>& args, Value& result, std::index_sequence<I...>) {
    if (args.size() != sizeof...(P)) return dispatch_error::kWrongArguments;
    std::tuple<std::decay_t<P>...> params;
    int32_t st = 0;
    ((st = st ? st : convert(args[I], std::get<I>(params))), ...);
    if (st) return st;
    using R = std::invoke_result_t<F&, std::decay_t<P>&...>;
    if constexpr (std::is_void_v<R>)
      fn(std::get<I>(params)...);
    else
      result = Value(fn(std::get<I>(params)...));
    ((args[I] = Value(std::get<I>(params))), ...);
    return 0;
  }

  struct Entry {
    Getter get;
    Setter set;
    RawMethod method;
  };
  const Entry* find(std::string_view name, Member::Kind kind) const;

  std::vector<Member> members_;
  std::vector<Entry> entries_;
};

}  // namespace kv::host
