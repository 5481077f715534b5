// Beyond loopback only the token's holder gets in: by its Bearer header or a session that the
// login page opened; never by the token in an address.
#include "dashboard/access.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dashboard/dashboard_fixture.h"
#include "platform/text/sha256.h"

namespace kv::dashboard {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing::requestFor;

const std::string kToken = "line-7 s3cret";

class Login : public ::testing::Test, public testing::DashboardFixture {
 protected:
  Login() {
    access_ = Access(text::sha256Hex(kToken), [this] { return nowMs_; });
  }

  Request remote(const std::string& method, const std::string& target) {
    Request r = requestFor(method, target);
    r.loopback = false;
    r.localAddress = "192.0.2.7";
    r.headers = {{"Host", "192.0.2.7:8470"}};
    r.client = "198.51.100.20";
    return r;
  }
  Response withCookie(const std::string& cookie) {
    Request r = remote("GET", "/records");
    r.headers.emplace_back("Cookie", cookie);
    return send(r);
  }
  Response withBearer(const std::string& token) {
    Request r = remote("GET", "/api/records");
    r.headers.emplace_back("authorization", "Bearer " + token);
    return send(r);
  }
  Response login(const std::string& body) {
    Request r = remote("POST", "/login");
    r.body = body;
    return send(r);
  }
  // The session id a good login sets.
  std::string session() {
    const Response r = login("token=" + percentEncode(kToken));
    const std::string cookie = r.header("Set-Cookie").value_or("");
    return cookie.substr(10, 32);
  }
};

TEST_F(Login, OnLoopbackNoTokenIsAsked) {
  EXPECT_EQ(get("/records").status, 200);
  EXPECT_EQ(get("/login").status, 303);
}

TEST_F(Login, ABrowserWithoutASessionGetsTheLoginPage) {
  for (const std::string& target :
       std::vector<std::string>{"/", "/records", "/packs/A", "/failures?format=csv"}) {
    const Response r = send(remote("GET", target));
    EXPECT_EQ(r.status, 401) << target;
    EXPECT_THAT(r.body, HasSubstr("<form id=\"login\" action=\"/login\" method=\"post\">"));
    EXPECT_THAT(r.body, HasSubstr("name=\"token\""));
  }
  const Response api = send(remote("GET", "/api/stations"));
  EXPECT_EQ(api.status, 401);
  EXPECT_EQ(api.header("WWW-Authenticate"), "Bearer");
  EXPECT_EQ(send(remote("GET", "/login")).status, 200);
  EXPECT_EQ(send(remote("POST", "/records")).status, 405) << "no page takes a POST";
  EXPECT_EQ(send(remote("GET", "/app.css")).status, 200) << "the login page's style";
}

TEST_F(Login, AWrongTokenOpensNoSession) {
  for (const std::string& body :
       std::vector<std::string>{"token=wrong", "token=", "", "token=" + percentEncode(kToken) + "x",
                                "tokens=" + percentEncode(kToken), "token=%ZZ"}) {
    const Response r = login(body);
    EXPECT_EQ(r.status, 401) << body;
    EXPECT_FALSE(r.header("Set-Cookie")) << body;
  }
  EXPECT_EQ(login("token=" + std::string(5000, 'a')).status, 413);
}

TEST_F(Login, TheRightTokenSetsASessionThatLasts12Hours) {
  const Response r = login("token=" + percentEncode(kToken));
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.header("Location"), "/");
  EXPECT_THAT(r.header("Set-Cookie").value_or(""),
              MatchesRegex("kvsession=[0-9a-f]{32}; HttpOnly; SameSite=Strict; Path=/"));
  const std::string id = r.header("Set-Cookie")->substr(10, 32);
  EXPECT_EQ(withCookie("kvsession=" + id).status, 200);
  EXPECT_EQ(withCookie("theme=dark; kvsession=" + id).status, 200);
  EXPECT_NE(session(), id) << "each login its own session";
  EXPECT_EQ(withCookie("kvsession=" + std::string(32, '0')).status, 401);
  EXPECT_EQ(withCookie("kvsession=").status, 401);
  nowMs_ += Access::kSessionMs - 1;
  EXPECT_EQ(withCookie("kvsession=" + id).status, 200);
  nowMs_ += 1;
  EXPECT_EQ(withCookie("kvsession=" + id).status, 401);
}

TEST_F(Login, ABearerHeaderLetsInWithTheRightTokenOnly) {
  EXPECT_EQ(withBearer(kToken).status, 200);
  EXPECT_EQ(withBearer("wrong").status, 401);
  EXPECT_EQ(withBearer("").status, 401);
  EXPECT_EQ(withBearer(text::sha256Hex(kToken)).status, 401) << "the digest is no token";
}

TEST_F(Login, TheTokenInAnAddressIsIgnored) {
  for (const std::string& target :
       std::vector<std::string>{"/records?token=" + percentEncode(kToken),
                                "/records?access_token=" + percentEncode(kToken)})
    EXPECT_EQ(send(remote("GET", target)).status, 401) << target;
}

TEST(AccessSetting, OnlyALowercaseDigest) {
  EXPECT_TRUE(isSha256Hex(text::sha256Hex("x")));
  for (const std::string& bad :
       std::vector<std::string>{std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a'),
                                std::string(64, 'g'), std::string("")})
    EXPECT_FALSE(isSha256Hex(bad)) << bad;
}

}  // namespace
}  // namespace kv::dashboard
