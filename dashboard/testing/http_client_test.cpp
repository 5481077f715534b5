// The client reads what servers really send: a length, chunks, or a body that ends with the
// connection, and refuses what is malformed instead of guessing.
#include <gtest/gtest.h>

#include "dashboard/testing/http_client.h"

namespace kv::browser {
namespace {

using namespace std::string_literals;  // a literal with a zero byte in it, whole

// Each raw text goes through both functions, because being whole and being well formed are
// separate answers. The chunk size "zz" is complete yet refused, while the body without a length
// is never complete yet parses as a 200 with all that came.
TEST(HttpResponses, BodiesAsTheHeadersFrameThem) {
  struct {
    const char* name;
    std::string raw;
    bool complete;
    int status;  // 0: refused
    // Compared only when the response is accepted, so the refused cases leave it empty.
    std::string body;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, 200, "hello"},
      {"length not yet all there", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", false, 0,
       ""},
      {"length with a header name in capitals and blanks",
       "HTTP/1.1 404 Not Found\r\nCONTENT-LENGTH:   3  \r\nX: y\r\n\r\nabc", true, 404, "abc"},
      {"chunks",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nPK-0\r\n5;x=y\r\n042 "
       "A\r\n0\r\n\r\n",
       true, 200, "PK-0042 A"},
      {"chunks with a zero byte and a line break inside",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\na\0\n\r\n0\r\n\r\n"s, true, 200,
       std::string("a\0\n", 3)},
      {"chunks cut before the last", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nPK",
       false, 0, ""},
      {"a chunk size that is no number",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", true, 0, ""},
      {"no length: to the end", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>x</p>", false,
       200, "<p>x</p>"},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", true, 204, ""},
      {"headers cut short", "HTTP/1.1 200 OK\r\nContent-Le", false, 0, ""},
      {"not HTTP", "SSH-2.0-x\r\n\r\n", false, 0, ""},
      {"a header without a colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", false, 0, ""},
      {"a length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n1", false, 0,
       ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(responseComplete(c.raw), c.complete) << c.name;
    std::string error;
    const auto r = parseHttpResponse(c.raw, error);
    // A refusal must come with a reason. The `continue` also keeps the empty result from being
    // dereferenced below.
    if (c.status == 0) {
      EXPECT_FALSE(r) << c.name;
      EXPECT_NE(error, "") << c.name;
      continue;
    }
    // ASSERT rather than EXPECT: it leaves the test here, since the next lines read through `r`.
    ASSERT_TRUE(r) << c.name << ": " << error;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(r->body, c.body) << c.name;
  }
}

// The accepted URLs show the defaults, port 80 and target "/". The refused ones show the limits:
// another scheme, port 0, a port above 65535 and an empty host.
TEST(HttpUrls, OnlyHttpWithAHostAndAPort) {
  struct {
    const char* url;
    const char* host;  // nullptr: refused
    int port;
    const char* target;
  } cases[] = {
      {"http://127.0.0.1:8080/packs/PK-1?x=1", "127.0.0.1", 8080, "/packs/PK-1?x=1"},
      {"http://localhost:9515", "localhost", 9515, "/"},
      {"http://db.line/", "db.line", 80, "/"},
      {"https://127.0.0.1/", nullptr, 0, ""},
      {"http://127.0.0.1:0/", nullptr, 0, ""},
      {"http://127.0.0.1:99999/", nullptr, 0, ""},
      {"http://:80/", nullptr, 0, ""},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto u = parseHttpUrl(c.url, error);
    if (!c.host) {
      EXPECT_FALSE(u) << c.url;
      EXPECT_NE(error, "") << c.url;
      continue;
    }
    ASSERT_TRUE(u) << c.url << ": " << error;
    // The parsed host is a std::string, so this compares the characters and not the pointers.
    EXPECT_EQ(u->host, c.host) << c.url;
    EXPECT_EQ(u->port, c.port) << c.url;
    EXPECT_EQ(u->target, c.target) << c.url;
  }
}

// The error has to name the host and port, so that a failed run tells which server was not there.
TEST(HttpRequests, NobodyListeningIsSaidNotWaitedFor) {
  std::string error;
  // Port 1 on the loopback: refused at once on any machine the tests run on.
  EXPECT_FALSE(
      httpRequest("GET", "http://127.0.0.1:1/", "", std::chrono::milliseconds(2000), error));
  EXPECT_NE(error.find("cannot connect to 127.0.0.1:1"), std::string::npos) << error;
}

// The percent sign is itself encoded, as %25, so text that is already encoded would be encoded a
// second time. Encoding goes byte by byte: the two UTF-8 bytes of one accented letter become two
// escapes, with upper-case hex digits.
TEST(PercentEncoding, EveryReservedByteEncoded) {
  EXPECT_EQ(percentEncode("PK-1_a.b~"), "PK-1_a.b~");
  EXPECT_EQ(percentEncode("<b id=\"inj\">&'/ ?#%"),
            "%3Cb%20id%3D%22inj%22%3E%26%27%2F%20%3F%23%25");
  EXPECT_EQ(percentEncode("\xC3\xA9"), "%C3%A9");
}

}  // namespace
}  // namespace kv::browser
