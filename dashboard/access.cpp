#include "dashboard/access.h"

#include <cstdio>
#include <random>

#include "platform/text/sha256.h"

namespace kv::dashboard {
namespace {

std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

bool sameDigest(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  return diff == 0;
}

}  // namespace

bool isSha256Hex(const std::string& hex) {
  if (hex.size() != 64) return false;
  for (char c : hex)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string sessionCookie(const Request& request) {
  const auto cookies = request.header("Cookie");
  if (!cookies) return {};
  size_t at = 0;
  while (at < cookies->size()) {
    size_t end = cookies->find(';', at);
    if (end == std::string::npos) end = cookies->size();
    const std::string pair = trimmed(cookies->substr(at, end - at));
    if (pair.rfind("kvsession=", 0) == 0) return pair.substr(10);
    at = end + 1;
  }
  return {};
}

Access::Access(std::string tokenSha256, std::function<int64_t()> nowMs, int loginsPerMinute)
    : tokenSha256_(std::move(tokenSha256)), nowMs_(nowMs), logins_(loginsPerMinute, nowMs) {}

bool Access::tokenMatches(const std::string& token) const {
  return tokenSet() && sameDigest(text::sha256Hex(token), tokenSha256_);
}

bool Access::admits(const Request& request) {
  if (request.loopback) return true;
  if (!tokenSet()) return false;
  if (auto auth = request.header("Authorization"); auth && auth->rfind("Bearer ", 0) == 0)
    return tokenMatches(trimmed(auth->substr(7)));
  const std::string id = sessionCookie(request);
  if (id.empty()) return false;
  std::lock_guard lock(*mutex_);
  return sessionValid(id);
}

int64_t Access::loginRetryAfterS(const std::string& client) {
  std::lock_guard lock(*mutex_);
  return logins_.retryAfterS(client);
}

bool Access::sessionValid(const std::string& id) {
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return false;
  if (it->second > nowMs_()) return true;
  sessions_.erase(it);
  return false;
}

std::string Access::openSession() {
  std::lock_guard lock(*mutex_);
  const int64_t now = nowMs_();
  std::erase_if(sessions_, [now](const auto& s) { return s.second <= now; });
  std::random_device random;
  std::string id;
  for (int i = 0; i < 4; ++i) {
    char word[9];
    std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(random()));
    id += word;
  }
  sessions_[id] = now + kSessionMs;
  return id;
}

}  // namespace kv::dashboard
