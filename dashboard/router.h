// The whole dashboard as one call: a request in, its answer out. Hostile input is refused
// before any page runs; every answer carries the security headers; a page that throws answers
// 500. The store is opened on the first request that needs it, and again after it failed.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "dashboard/access.h"
#include "dashboard/pages.h"
#include "dashboard/request.h"
#include "dashboard/server_names.h"
#include "records/store.h"

namespace kv::dashboard {

inline constexpr size_t kMostTarget = 4096, kMostQuery = 2048, kMostBody = 4096;

class Router {
 public:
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
  // The open store, or nothing with the reason.
  records::RecordStore* store(std::string& error);

  StoreOpener open_;
  Access& access_;
  std::function<std::time_t()> now_;
  ServerNames names_;
  PageSettings settings_;
  std::unique_ptr<records::RecordStore> store_;
};

}  // namespace kv::dashboard
