// A request read from bytes as they come: its parts as sent, its framing, the answer to whatever
// cannot be framed for certain, and the limits decided from the head before any body is kept.
#include "dashboard/http_parse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::dashboard {
namespace {

using ::testing::HasSubstr;
using Next = RequestReader::Next;

// Small enough that short literals can go over them: a 17-byte body or a head of 257 bytes is
// already too much.
constexpr ReadLimits kLimits{.mostHeadBytes = 256, .mostBodyBytes = 16};

// Every request the bytes hold, fed `piece` bytes at a time, and the refusal they end in.
struct Outcome {
  std::vector<ReadRequest> requests;
  std::optional<Refusal> refusal;
  bool begun = false;  // a request not whole yet at the end
};
// Drains the reader after each piece, since one piece may finish several requests, and stops
// feeding at the first refusal. The last piece may be shorter than `piece`.
Outcome readAll(const std::string& bytes, size_t piece, ReadLimits limits = kLimits) {
  RequestReader reader(limits);
  Outcome out;
  for (size_t at = 0; at < bytes.size() && !out.refusal; at += piece) {
    reader.add(std::string_view(bytes).substr(at, piece));
    for (;;) {
      ReadRequest r;
      Refusal refusal;
      const Next n = reader.next(r, refusal);
      if (n == Next::More) break;
      if (n == Next::Refused) {
        out.refusal = refusal;
        break;
      }
      out.requests.push_back(std::move(r));
    }
  }
  // Asked after all bytes were fed, so true means that the input stopped inside a request.
  out.begun = reader.begun();
  return out;
}

// Three requests back to back check that each one ends exactly where the next begins. The leading
// CR LF must be skipped, percent escapes must stay as sent, and the spaces and tab around a
// header's value must go.
TEST(RequestReader, ReadsTheRequestsPartsAsSentWhateverPiecesTheyCameIn) {
  const std::string bytes =
      "\r\nGET /packs/PK%20%3C9%3E?a=1&b=%2F HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
      "X-Spaced:   both ends \t\r\nCookie: kvsession=ab\r\n\r\n"
      "POST /login HTTP/1.1\r\nHost: h\r\nContent-Length: 7\r\n\r\ntoken=x"
      "GET /? HTTP/1.1\r\nhost: h\r\n\r\n";
  // One byte at a time splits every CR LF and every end of a head; the full size puts all three
  // requests into a single add.
  for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, bytes.size()}) {
    const Outcome o = readAll(bytes, piece);
    ASSERT_FALSE(o.refusal) << piece << ": " << o.refusal->reason;
    ASSERT_EQ(o.requests.size(), 3u) << piece;
    const Request& first = o.requests[0].request;
    EXPECT_EQ(first.method, "GET");
    EXPECT_EQ(first.path, "/packs/PK%20%3C9%3E");
    EXPECT_EQ(first.query, "a=1&b=%2F");
    EXPECT_EQ(first.header("x-spaced"), "both ends");
    EXPECT_EQ(first.header("Host"), "127.0.0.1:8080");
    EXPECT_EQ(first.body, "");
    const Request& login = o.requests[1].request;
    EXPECT_EQ(login.method, "POST");
    EXPECT_EQ(login.body, "token=x");
    EXPECT_EQ(o.requests[2].request.path, "/");
    EXPECT_EQ(o.requests[2].request.query, "");
    EXPECT_FALSE(o.begun) << piece;
  }
}

// Covers both defaults and what overrides them. "Keep-Alive, CLOSE" shows that options are
// compared without regard to case and that close wins; "upgrade" is neither option, so the
// version's default stands.
TEST(RequestReader, KeepsTheConnectionOpenAsTheVersionAndConnectionHeaderSay) {
  struct Case {
    std::string version, connection;  // connection empty: no such header
    bool keepAlive;
  } cases[] = {
      {"HTTP/1.1", "", true},
      {"HTTP/1.1", "close", false},
      {"HTTP/1.1", "Keep-Alive, CLOSE", false},
      {"HTTP/1.1", "upgrade", true},
      {"HTTP/1.0", "", false},
      {"HTTP/1.0", "keep-alive", true},
      {"HTTP/1.0", "close", false},
  };
  for (const auto& c : cases) {
    const std::string raw = "GET / " + c.version + "\r\nHost: h\r\n" +
                            (c.connection.empty() ? "" : "Connection: " + c.connection + "\r\n") +
                            "\r\n";
    const Outcome o = readAll(raw, raw.size());
    ASSERT_EQ(o.requests.size(), 1u) << c.version << " " << c.connection;
    EXPECT_EQ(o.requests[0].keepAlive, c.keepAlive) << c.version << " " << c.connection;
  }
}

// The two oversized heads reach 431 by different ways. With 250 b's the head is 16 + 9 + 7 + 250 +
// 4 = 286 bytes, complete but over 256 when fed whole. With 400 b's there are 432 bytes and no end
// of the head, so the buffer's size alone decides. The length of 26 nines has more than 18 digits,
// is read as SIZE_MAX, and gets the same 413 as 17 does against a limit of 16.
TEST(RequestReader, RefusesWhatItCannotFrameForCertain) {
  const std::string host = "Host: h\r\n";
  struct Case {
    std::string raw;
    int status;
    std::string says;
  } cases[] = {
      {"GET /\r\n" + host + "\r\n", 400, "METHOD TARGET HTTP/1.1"},
      {"GET  / HTTP/1.1\r\n" + host + "\r\n", 400, "METHOD TARGET HTTP/1.1"},
      {"G(T / HTTP/1.1\r\n" + host + "\r\n", 400, "METHOD TARGET HTTP/1.1"},
      {"GET / HTTP/2.0\r\n" + host + "\r\n", 505, "HTTP/1.1"},
      {"GET / SPDY\r\n" + host + "\r\n", 400, "METHOD TARGET HTTP/1.1"},
      {"GET http://h/ HTTP/1.1\r\n" + host + "\r\n", 400, "a path from /"},
      {"GET /a\x7f HTTP/1.1\r\n" + host + "\r\n", 400, "a path from /"},
      {"GET / HTTP/1.1\r\nX-A: 1\r\n  folded\r\n" + host + "\r\n", 400, "folded"},
      {"GET / HTTP/1.1\r\nX-A : 1\r\n" + host + "\r\n", 400, "NAME: VALUE"},
      {"GET / HTTP/1.1\r\nno colon\r\n" + host + "\r\n", 400, "NAME: VALUE"},
      {"GET / HTTP/1.1\r\nX-A: a\x01z\r\n" + host + "\r\n", 400, "control characters"},
      {"GET / HTTP/1.1\nX-A: 1\r\n" + host + "\r\n", 400, "CR LF"},
      {"GET / HTTP/1.1\r\nX-A: 1\r2\r\n" + host + "\r\n", 400, "CR LF"},
      {"GET / HTTP/1.1\r\n" + host + host + "\r\n", 400, "one Host header"},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: +3\r\n\r\nabc", 400, "number of bytes"},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: 3, 3\r\n\r\nabc", 400, "number of bytes"},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length:\r\n\r\n", 400, "number of bytes"},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400,
       "differ"},
      {"POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       411, "Content-Length"},
      {"POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip, Chunked\r\n\r\n", 411,
       "Content-Length"},
      {"POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\n", 501, "Transfer-Encoding"},
      {"POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc",
       400, "not both"},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: 17\r\n\r\n", 413, "larger than 16 bytes"},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: 99999999999999999999999999\r\n\r\n", 413,
       "larger than 16 bytes"},
      {"GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(250, 'b') + "\r\n\r\n", 431,
       "larger than 256 bytes"},
      {"GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(400, 'b'), 431,
       "larger than 256 bytes"},
  };
  for (const auto& c : cases) {
    // Fed by single bytes and all at once, a request must get the same status and reason: the
    // answer may not depend on how the network cut it.
    for (size_t piece : {size_t{1}, c.raw.size()}) {
      const Outcome o = readAll(c.raw, piece);
      ASSERT_TRUE(o.refusal) << c.raw;
      EXPECT_EQ(o.refusal->status, c.status) << c.raw;
      EXPECT_THAT(o.refusal->reason, HasSubstr(c.says)) << c.raw;
      // No part of a refused input may come out as a request, such as the body bytes after a
      // chunked head.
      EXPECT_TRUE(o.requests.empty()) << c.raw;
    }
  }
}

// "0003" and "3" are compared as numbers, so both give 3 and do not conflict. The second name is
// in lowercase, so this also needs names to match without regard to case.
TEST(RequestReader, LeadingZerosAndEqualDuplicatesOfALengthAreOneLength) {
  const std::string raw =
      "POST /login HTTP/1.1\r\nHost: h\r\nContent-Length: 0003\r\ncontent-length: 3\r\n\r\nabc";
  const Outcome o = readAll(raw, 1);
  ASSERT_EQ(o.requests.size(), 1u);
  EXPECT_EQ(o.requests[0].request.body, "abc");
}

TEST(RequestReader, ALimitIsDecidedFromTheHeadWithoutWaitingForTheBody) {
  RequestReader reader(kLimits);
  // Announces 314572800 bytes but brings 4; the refusal must come from the head, with the rest of
  // the body still missing.
  reader.add("POST /login HTTP/1.1\r\nHost: h\r\nContent-Length: 314572800\r\n\r\n0123");
  ReadRequest r;
  Refusal refusal;
  ASSERT_EQ(reader.next(r, refusal), Next::Refused);
  EXPECT_EQ(refusal.status, 413);
  // The request line was read before the length was judged, so the refusal can name the method and
  // path.
  EXPECT_EQ(refusal.method, "POST");
  EXPECT_EQ(refusal.path, "/login");
  EXPECT_EQ(reader.wanted(), 0u) << "nothing more is read after a refusal";
  // These bytes must be dropped, which the zero from held() below shows.
  reader.add(std::string(1000, 'x'));
  EXPECT_EQ(reader.held(), 0u);
  // A refusal is final: asking again repeats it and does not start on a new request.
  EXPECT_EQ(reader.next(r, refusal), Next::Refused);
}

TEST(RequestReader, WantsNoMoreThanAHeadAndTheBodyItWaitsFor) {
  RequestReader reader(kLimits);
  // 256 + 1 = 257: the extra byte is what lets the reader see that a head is too large.
  EXPECT_EQ(reader.wanted(), kLimits.mostHeadBytes + 1);
  EXPECT_FALSE(reader.begun());
  reader.add("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n0123");
  // Bytes in the buffer are enough to count as begun, even before next has looked at them.
  EXPECT_TRUE(reader.begun());
  ReadRequest r;
  Refusal refusal;
  ASSERT_EQ(reader.next(r, refusal), Next::More);
  // The head is taken out of the buffer and 4 of the 10 body bytes are here, so 10 - 4 = 6 are
  // missing.
  EXPECT_EQ(reader.wanted(), 6u);
  // Six bytes complete the body and the three of "GET" are left over, which keeps begun() true
  // after the request is handed out.
  reader.add("456789GET");
  ASSERT_EQ(reader.next(r, refusal), Next::Request);
  EXPECT_EQ(r.request.body, "0123456789");
  EXPECT_EQ(reader.held(), 3u) << "what came after is the next request's";
  EXPECT_TRUE(reader.begun());
  EXPECT_EQ(reader.next(r, refusal), Next::More);
}

// The client is to be asked only if it sent Expect, in whatever case, announced a body, and that
// body is not here yet. The cases take away one of these at a time: the body already came, there
// is no Expect, or the length is 0.
TEST(RequestReader, AsksForTheBodyOnceWhenTheClientWaitsToBeAsked) {
  struct Case {
    std::string raw;
    bool asked;
  } cases[] = {
      {"POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-Continue\r\nContent-Length: 4\r\n\r\n", true},
      {"POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\nabcd",
       false},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\n", false},
      {"POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 0\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    RequestReader reader(kLimits);
    reader.add(c.raw);
    ReadRequest r;
    Refusal refusal;
    // The result differs by case, More while the body is missing and Request otherwise. The call
    // is needed because the head is read here, and takeContinue would report false without it.
    reader.next(r, refusal);
    EXPECT_EQ(reader.takeContinue(), c.asked) << c.raw;
    // Taking the flag clears it, so a second call must not ask the client again.
    EXPECT_FALSE(reader.takeContinue()) << "once";
  }
}

// Of four headers only Content-Type may get through: X-Bad would inject a line, and the other two
// are the writer's own. "none\n" has 5 bytes, so the length is 5, not the 999 given, and it stays
// 5 when the body is left out.
TEST(AnswerBytes, WritesTheStatusHeadersLengthAndBodyAsAsked) {
  const Response r{404,
                   {{"Content-Type", "text/plain"},
                    {"X-Bad", "a\r\nSet-Cookie: x"},
                    {"Content-Length", "999"},
                    {"Connection", "keep-alive"}},
                   "none\n"};
  struct Case {
    bool withBody, close;
    std::string bytes;
  } cases[] = {
      {true, false,
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nnone\n"},
      {false, true,
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
       "Connection: close\r\n\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(answerBytes(r, c.withBody, c.close), c.bytes);
  EXPECT_EQ(reasonPhrase(431), "Request Header Fields Too Large");
  EXPECT_EQ(reasonPhrase(299), "Unknown");
}

}  // namespace
}  // namespace kv::dashboard
