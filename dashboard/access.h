// Who may look: beyond loopback, only a holder of the access token, by its Bearer header or a
// session the login page opened. The token itself is never kept, only its SHA-256. Every call may
// come from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "dashboard/login_limit.h"
#include "dashboard/request.h"

namespace kv::dashboard {

class Access {
 public:
  static constexpr int64_t kSessionMs = 12LL * 3600 * 1000;

  // `tokenSha256`: the lowercase hex digest of the token, empty when none is set. `nowMs` is
  // the clock sessions expire and login attempts are counted by.
  Access(std::string tokenSha256, std::function<int64_t()> nowMs,
         int loginsPerMinute = LoginLimit::kDefaultPerMinute);

  bool tokenSet() const { return !tokenSha256_.empty(); }
  // Whether `request` may see the pages: always on loopback, else by token or session.
  bool admits(const Request& request);
  // The digest of `token` against the setting, in time that does not depend on where they
  // differ.
  bool tokenMatches(const std::string& token) const;
  // A new session's id (128 random bits as hex), valid for 12 hours.
  std::string openSession();
  // 0 when `client` may try a token now (the attempt counted); else the seconds until it may.
  int64_t loginRetryAfterS(const std::string& client);

 private:
  bool sessionValid(const std::string& id);  // with mutex_ held

  std::string tokenSha256_;
  std::function<int64_t()> nowMs_;
  // The sessions and the login counts; held by pointer so that an Access can still be assigned.
  std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
  std::map<std::string, int64_t> sessions_;  // id: when it expires
  LoginLimit logins_;
};

// Whether `hex` is a SHA-256 digest as the setting must hold it.
bool isSha256Hex(const std::string& hex);
// The kvsession cookie of a Cookie header, empty when none.
std::string sessionCookie(const Request& request);

}  // namespace kv::dashboard
