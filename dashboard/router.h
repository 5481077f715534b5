// The whole dashboard as one call: a request in, its answer out. Hostile input is refused
// before any page runs; every answer carries the security headers; a page that throws answers
// 500. Each thread that answers has a store of its own, opened on the first request it answers
// that needs one, and again after it failed; requests are answered on several threads at once.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dashboard/access.h"
#include "dashboard/pages.h"
#include "dashboard/request.h"
#include "dashboard/server_names.h"
#include "records/store.h"

namespace kv::dashboard {

inline constexpr size_t kMostTarget = 4096, kMostQuery = 2048, kMostBody = 4096;

class Router {
 public:
  // Called on each answering thread, on several at once.
  using StoreOpener = std::function<std::unique_ptr<records::RecordStore>(std::string& error)>;
  // `now` gives the time the pages' days and "updated" are of; `names` what the Host header
  // may say beyond the loopback names and the server's address.
  Router(StoreOpener open, Access& access, std::function<std::time_t()> now, ServerNames names = {},
         PageSettings settings = {});

  Response handle(const Request& request);

 private:
  Response route(const Request& request);
  Response page(const std::string& path, const Params& params);
  Response login(const Request& request);
  // This thread's open store, or nothing with the reason.
  records::RecordStore* store(std::string& error);
  // Closes this thread's store, so that its next request opens it again.
  void dropStore();

  StoreOpener open_;
  Access& access_;
  std::function<std::time_t()> now_;
  ServerNames names_;
  PageSettings settings_;
  std::mutex storesMutex_;  // the map, not the stores: each is used by its thread alone
  std::map<std::thread::id, std::unique_ptr<records::RecordStore>> stores_;
};

}  // namespace kv::dashboard
