// How often one client address may try a token: a number of attempts in any minute. The
// memory it keeps is bounded: attempts older than a minute are forgotten, and past a set number
// of addresses the one that tried longest ago makes room.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>

namespace kv::dashboard {

class LoginLimit {
 public:
  static constexpr int kDefaultPerMinute = 10;
  static constexpr int64_t kWindowMs = 60 * 1000;
  static constexpr size_t kMostClients = 10000;

  // `nowMs`: the clock the minute is measured by.
  LoginLimit(int perMinute, std::function<int64_t()> nowMs);

  // 0, counting the attempt, when `client` may try now; else the whole seconds until it may
  // (at least 1), the attempt not counted.
  int64_t retryAfterS(const std::string& client);

  size_t clients() const { return attempts_.size(); }

 private:
  void forgetOld(int64_t now);
  void makeRoom(int64_t now);

  int perMinute_;
  std::function<int64_t()> nowMs_;
  std::unordered_map<std::string, std::deque<int64_t>> attempts_;  // oldest first
};

}  // namespace kv::dashboard
