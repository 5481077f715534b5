// The Host header must name this server before anything else is looked at: loopback names on
// loopback, beyond it the server's address or a configured name, each with no port or its own.
#include "dashboard/server_names.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dashboard/dashboard_fixture.h"
#include "platform/text/sha256.h"

namespace kv::dashboard {
namespace {

using ::testing::HasSubstr;
using testing::kPort;
using testing::requestFor;

// The space inside makes encoding matter: the login body carries the token percent-encoded, while
// the Authorization header carries it raw.
const std::string kToken = "line-7 s3cret";

// What a connection looks like from the server's side. No socket is opened; ask() copies both
// fields into the request.
struct Server {
  bool loopback;
  std::string address;
};
const Server kLoopback{true, "127.0.0.1"};
const Server kLan{false, "192.0.2.7"};
// The address is kept without brackets, as a socket would report it, while a Host header must
// write it as [2001:db8::7].
const Server kLan6{false, "2001:db8::7"};

// Asks a router of its own, `names`, which is built with configured server names.
class HostHeader : public ::testing::Test, public testing::DashboardFixture {
 protected:
  // Members are initialised before this body, so `names` has been constructed by the time access_
  // is assigned. Access gets the token's hash, not the token, and a clock that reads nowMs_ at
  // each call.
  HostHeader() {
    access_ = Access(text::sha256Hex(kToken), [this] { return nowMs_; });
  }
  // `hosts`: the Host headers sent (none, one, or more).
  Response ask(const Server& server, const std::vector<std::string>& hosts,
               const std::string& method = "GET", const std::string& target = "/app.css") {
    Request r = requestFor(method, target);
    r.loopback = server.loopback;
    r.localAddress = server.address;
    // Cleared so that `hosts` alone decides which Host headers exist: an empty vector gives a
    // request with none, two entries give a repeated header.
    r.headers.clear();
    for (const std::string& h : hosts) r.headers.emplace_back("Host", h);
    return names.handle(r);
  }

  static ServerNames configured() {
    std::string error;
    // The setting mixes what parse has to cope with: spaces around names, capitals, a port and
    // empty entries between commas. Two names come of it, line-7.example and proxy.example:443.
    return *ServerNames::parse(" line-7.example, Proxy.Example:443 ,,", error);
  }
  // The opener fails each time it is called, so the 200s expected here have to come from a target
  // that needs no record store, such as ask()'s default /app.css.
  Router names{[](std::string& error) -> std::unique_ptr<records::RecordStore> {
                 error = "no store here";
                 return nullptr;
               },
               access_, [] { return std::time_t{0}; }, configured()};
};

TEST_F(HostHeader, OnlyTheServersOwnNamesAreAnswered) {
  const std::string port = ":" + std::to_string(kPort);
  // Cases worth keeping apart: proxy.example was configured with port 443, so it fails bare and
  // with the listening port, while line-7.example passes both ways. Configured names do not count
  // on loopback, nor loopback names beyond it. An IPv6 address without its brackets, or with
  // anything but a port after them, is refused.
  struct Case {
    Server server;
    std::vector<std::string> hosts;
    // 200 for a name of the server, 421 for any other, 400 when there is not exactly one Host with
    // something in it, even if the first of two is localhost.
    int status;
  } cases[] = {
      {kLoopback, {"localhost"}, 200},
      {kLoopback, {"localhost" + port}, 200},
      {kLoopback, {"LocalHost" + port}, 200},
      {kLoopback, {"127.0.0.1"}, 200},
      {kLoopback, {"127.0.0.1" + port}, 200},
      {kLoopback, {"[::1]"}, 200},
      {kLoopback, {"[::1]" + port}, 200},
      {kLoopback, {"localhost:8471"}, 421},
      {kLoopback, {"localhost:"}, 421},
      {kLoopback, {"evil.example"}, 421},
      {kLoopback, {"evil.example" + port}, 421},
      {kLoopback, {"localhost.evil.example"}, 421},
      {kLoopback, {"127.0.0.1.nip.example"}, 421},
      {kLoopback, {"line-7.example"}, 421},
      {kLoopback, {"::1"}, 421},
      {kLoopback, {}, 400},
      {kLoopback, {""}, 400},
      {kLoopback, {"localhost", "evil.example"}, 400},
      {kLan, {"192.0.2.7"}, 200},
      {kLan, {"192.0.2.7" + port}, 200},
      {kLan, {"line-7.example"}, 200},
      {kLan, {"LINE-7.example" + port}, 200},
      {kLan, {"proxy.example:443"}, 200},
      {kLan, {"proxy.example"}, 421},
      {kLan, {"proxy.example" + port}, 421},
      {kLan, {"192.0.2.7:8471"}, 421},
      {kLan, {"192.0.2.8"}, 421},
      {kLan, {"localhost"}, 421},
      {kLan, {"127.0.0.1" + port}, 421},
      {kLan, {"evil.example"}, 421},
      {kLan, {}, 400},
      {kLan6, {"[2001:db8::7]"}, 200},
      {kLan6, {"[2001:DB8::7]" + port}, 200},
      {kLan6, {"2001:db8::7"}, 421},
      {kLan6, {"[2001:db8::7"}, 421},
      {kLan6, {"[2001:db8::7]x"}, 421},
      {kLan6, {"[::1]"}, 421},
  };
  for (const auto& c : cases) {
    const std::string what =
        (c.server.loopback ? "on loopback, " : "on " + c.server.address + ", ") +
        (c.hosts.empty() ? "no Host" : "Host " + c.hosts.front());
    const Response r = ask(c.server, c.hosts);
    EXPECT_EQ(r.status, c.status) << what;
    // What follows holds for refusals only: plain text, exactly one line break, and no guessing of
    // the content type.
    if (c.status == 200) continue;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8") << what;
    EXPECT_EQ(std::count(r.body.begin(), r.body.end(), '\n'), 1) << what << ": " << r.body;
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << what;
  }
}

TEST_F(HostHeader, AForeignNameGetsNoPageAndNoLogin) {
  const std::string body = "token=" + percentEncode(kToken);
  // Signs in from beyond loopback with the right token, so that only the Host differs between
  // calls.
  auto post = [&](const std::string& host) {
    Request r = requestFor("POST", "/login");
    r.loopback = false;
    r.localAddress = kLan.address;
    r.headers = {{"Host", host}};
    r.client = "198.51.100.20";
    r.body = body;
    return names.handle(r);
  };
  const Response refused = post("evil.example");
  EXPECT_EQ(refused.status, 421);
  // A session cookie here would mean that the token had been checked before the name.
  EXPECT_FALSE(refused.header("Set-Cookie"));
  EXPECT_THAT(refused.body, ::testing::Not(HasSubstr("<form")));

  Request bearer = requestFor("GET", "/api/records");
  bearer.loopback = false;
  bearer.localAddress = kLan.address;
  bearer.headers = {{"Host", "evil.example"}, {"Authorization", "Bearer " + kToken}};
  EXPECT_EQ(names.handle(bearer).status, 421) << "the right token under a foreign name";
  EXPECT_EQ(ask(kLoopback, {"evil.example"}, "GET", "/records").status, 421)
      << "on loopback, where no token is asked";
  // A path of 5001 characters still gets 421, so the Host check comes ahead of any check of the
  // target.
  EXPECT_EQ(ask(kLoopback, {"evil.example"}, "GET", "/" + std::string(5000, 'p')).status, 421)
      << "before the address is looked at";
  // The counterpart to the refusals above: the same body and addresses under a configured name are
  // redirected, so the 421 was due to the Host alone.
  EXPECT_EQ(post("line-7.example").status, 303) << "the server's own name signs in";
}

TEST(ServerNamesSetting, NamesSeparatedByCommas) {
  std::string error;
  EXPECT_TRUE(ServerNames::parse("", error));
  EXPECT_TRUE(ServerNames::parse("a.example, 192.0.2.9:8470, [2001:db8::9]", error)) << error;
  // Each bad entry follows a good one: a single wrong entry refuses the whole setting instead of
  // being skipped.
  for (const std::string& bad :
       std::vector<std::string>{"line 7.example", "a.example/x", "a.example:port", "[::1",
                                "a.example:", "http://a.example"}) {
    // Cleared so that the message of the previous round cannot satisfy the check below.
    error.clear();
    EXPECT_FALSE(ServerNames::parse("ok.example," + bad, error)) << bad;
    EXPECT_THAT(error, HasSubstr("[Dashboard] ServerNames is host names")) << bad;
  }
}

}  // namespace
}  // namespace kv::dashboard
