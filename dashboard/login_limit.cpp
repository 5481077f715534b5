/*
 * Keeps the attempt times of each client in a sliding one-minute window; a client new to the map
 * first makes room, so the map never outgrows `kMostClients`.
 */
#include "dashboard/login_limit.h"

#include <algorithm>

namespace kv::dashboard {

LoginLimit::LoginLimit(int perMinute, std::function<int64_t()> nowMs)
    : perMinute_(std::max(1, perMinute)), nowMs_(std::move(nowMs)) {}

int64_t LoginLimit::retryAfterS(const std::string& client) {
  const int64_t now = nowMs_();
  auto it = attempts_.find(client);
  if (it == attempts_.end()) {
    makeRoom(now);
    it = attempts_.emplace(client, std::deque<int64_t>{}).first;
  }
  auto& times = it->second;
  while (!times.empty() && times.front() + kWindowMs <= now) times.pop_front();
  if (static_cast<int>(times.size()) >= perMinute_) {
    // The limit is at least 1, so a full window has a front. Rounded up: 1 ms left gives 1 s,
    // 50000 ms gives 50 s.
    const int64_t waitMs = times.front() + kWindowMs - now;
    return std::max<int64_t>(1, (waitMs + 999) / 1000);
  }
  times.push_back(now);
  return 0;
}

void LoginLimit::forgetOld(int64_t now) {
  std::erase_if(attempts_, [now](const auto& entry) {
    return entry.second.empty() || entry.second.back() + kWindowMs <= now;
  });
}

void LoginLimit::makeRoom(int64_t now) {
  if (attempts_.size() < kMostClients) return;
  forgetOld(now);
  if (attempts_.size() < kMostClients) return;
  // `forgetOld` has dropped the empty entries, so each `back()` here has a value.
  const auto stalest = std::min_element(
      attempts_.begin(), attempts_.end(),
      [](const auto& a, const auto& b) { return a.second.back() < b.second.back(); });
  attempts_.erase(stalest);
}

}  // namespace kv::dashboard
