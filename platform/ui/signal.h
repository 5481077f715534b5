// Events of the control model: any number of handlers, called in the order they connected.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace kv::ui {

template <class... Args>
class Signal {
 public:
  using Handler = std::function<void(Args...)>;

  int connect(Handler h) {
    handlers_.push_back({++lastId_, std::move(h)});
    return lastId_;
  }
  void disconnect(int id) {
    std::erase_if(handlers_, [id](const Entry& e) { return e.id == id; });
  }
  bool connected() const { return !handlers_.empty(); }

  // Handlers may connect or disconnect while it runs; a copy keeps this call stable.
  void operator()(Args... args) const {
    auto handlers = handlers_;
    for (auto& e : handlers) e.fn(args...);
  }

 private:
  struct Entry {
    int id;
    Handler fn;
  };
  std::vector<Entry> handlers_;
  int lastId_ = 0;
};

}  // namespace kv::ui
