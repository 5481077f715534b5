// Tokens are tried at most so many times a minute from one address; beyond that the answer is
// 429 with the seconds to wait, and the token is not even compared. Time is the test's clock.
#include "dashboard/login_limit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dashboard/dashboard_fixture.h"
#include "platform/text/sha256.h"

namespace kv::dashboard {
namespace {

using ::testing::HasSubstr;
using testing::requestFor;

const std::string kToken = "line-7 s3cret";
constexpr int64_t kSecondMs = 1000;

class LoginAttempts : public ::testing::Test, public testing::DashboardFixture {
 protected:
  // Replaces the fixture's access with one that has the given limit. The lambda reads `nowMs_` on
  // each call, so a test moves time by changing that field.
  void limitTo(int perMinute) {
    access_ = Access(
        text::sha256Hex(kToken), [this] { return nowMs_; }, perMinute);
  }
  LoginAttempts() { limitTo(LoginLimit::kDefaultPerMinute); }

  Response login(const std::string& token, const std::string& client = "198.51.100.20") {
    Request r = requestFor("POST", "/login");
    r.loopback = false;
    r.localAddress = "192.0.2.7";
    r.headers = {{"Host", "192.0.2.7"}};
    r.client = client;
    r.body = "token=" + percentEncode(token);
    return send(r);
  }
};

// The ten wrong attempts fall at 0 to 9 s and the clock then stands at 10 s. The first attempt
// leaves the window at 60 s, hence the wait of 50 s.
TEST_F(LoginAttempts, TheEleventhInAMinuteWaitsEvenWithTheRightToken) {
  for (int i = 0; i < LoginLimit::kDefaultPerMinute; ++i) {
    EXPECT_EQ(login("wrong").status, 401) << "attempt " << i + 1;
    nowMs_ += kSecondMs;
  }
  const Response limited = login(kToken);
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.header("Retry-After"), "50") << "the first attempt was 10 s ago";
  EXPECT_FALSE(limited.header("Set-Cookie"));
  EXPECT_THAT(limited.body, HasSubstr("try again in 50 s"));
  EXPECT_EQ(login(kToken, "198.51.100.21").status, 303) << "another address tries on";

  // One millisecond short of the minute, the wait still rounds up to a whole second.
  nowMs_ += 50 * kSecondMs - 1;
  EXPECT_EQ(login(kToken).header("Retry-After"), "1");
  nowMs_ += 1;
  EXPECT_EQ(login(kToken).status, 303) << "the first attempt is a minute old";
  // The sign-in just before took the freed place; the next frees at 61 s, when the attempt made at
  // 1 s expires.
  EXPECT_EQ(login(kToken).status, 429) << "the second is not yet";
  nowMs_ += kSecondMs;
  EXPECT_EQ(login("wrong").status, 401);
}

// Three attempts at 0 s fill the window, and six refusals follow at 0 to 50 s. Were refusals
// counted, those from 10 s on would still fill it at 60 s and the last login would fail.
TEST_F(LoginAttempts, RefusedAttemptsDoNotProlongTheWait) {
  limitTo(3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(login("wrong").status, 401);
  for (int second = 0; second < 60; second += 10) {
    const Response r = login(kToken);
    EXPECT_EQ(r.status, 429) << second;
    EXPECT_EQ(r.header("Retry-After"), std::to_string(60 - second));
    nowMs_ += 10 * kSecondMs;
  }
  EXPECT_EQ(login(kToken).status, 303);
}

// With a limit of 1, a single counted page view would turn the login at the end into a 429.
TEST_F(LoginAttempts, OnlySigningInIsCounted) {
  limitTo(1);
  Request page = requestFor("GET", "/login");
  page.loopback = false;
  page.localAddress = "192.0.2.7";
  page.headers = {{"Host", "192.0.2.7"}};
  page.client = "198.51.100.20";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(send(page).status, 200);
  EXPECT_EQ(login(kToken).status, 303);
}

// The addresses come 1 ms apart, so none is a minute old when the map fills. Each of the last 500
// therefore pushes out the address that tried longest ago.
TEST(LoginLimit, AFloodOfAddressesKeepsItsMemoryBounded) {
  int64_t now = 0;
  LoginLimit limit(2, [&now] { return now; });
  const size_t flood = LoginLimit::kMostClients + 500;
  for (size_t i = 0; i < flood; ++i) {
    EXPECT_EQ(limit.retryAfterS("10." + std::to_string(i)), 0) << i;
    now += 1;
  }
  EXPECT_EQ(limit.clients(), LoginLimit::kMostClients);
  EXPECT_EQ(limit.retryAfterS("10." + std::to_string(flood - 1)), 0);
  EXPECT_GT(limit.retryAfterS("10." + std::to_string(flood - 1)), 0) << "its two attempts kept";

  // The latest counted attempt is now exactly a minute old, which is enough to expire it; the new
  // address finds the map full and clears it.
  now += LoginLimit::kWindowMs;
  EXPECT_EQ(limit.retryAfterS("192.0.2.1"), 0);
  EXPECT_EQ(limit.clients(), 1u) << "a minute later the flood is forgotten";
}

}  // namespace
}  // namespace kv::dashboard
