#include "simbus/i2c_wire.h"

#include <gtest/gtest.h>

namespace kv::app::wire {
namespace {

std::vector<uint8_t> bodyOf(const std::vector<uint8_t>& frame) {
  return {frame.begin() + 4, frame.end()};
}

TEST(Wire, ATransferAndItsReplyGoThereAndBack) {
  const std::vector<Message> messages = {{0x55, false, 3, {0x3E, 104, 0}},
                                         {0x55, false, 1, {0x40}},
                                         {0x55, true, 32, {}},
                                         {0x0B, false, 0, {}}};
  const auto frame = encodeTransfer(messages);
  const uint32_t length = frame[0] | frame[1] << 8 | frame[2] << 16 | frame[3] << 24;
  EXPECT_EQ(length, frame.size() - 4);
  std::string why;
  auto request = decodeRequest(bodyOf(frame), &why);
  ASSERT_TRUE(request) << why;
  ASSERT_EQ(request->messages.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(request->messages[i].address, messages[i].address);
    EXPECT_EQ(request->messages[i].read, messages[i].read);
    EXPECT_EQ(request->messages[i].length, messages[i].length);
    EXPECT_EQ(request->messages[i].data, messages[i].data);
  }
  Reply reply{Outcome::Ok, 4, std::vector<uint8_t>(32, 0xA5)};
  auto back = decodeReply(bodyOf(encodeReply(reply)), *request, &why);
  ASSERT_TRUE(back) << why;
  EXPECT_EQ(back->bytes, reply.bytes);
}

TEST(Wire, AWritesLengthIsThatOfItsBytes) {
  auto request = decodeRequest(bodyOf(encodeTransfer({{0x55, false, 9, {0x08}}})), nullptr);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->messages[0].length, 1);
}

TEST(Wire, BodiesThatAreNoRequestAreRefusedWithTheReason) {
  struct Case {
    std::vector<uint8_t> body;
    const char* why;
  } cases[] = {
      {{}, "an empty frame"},
      {{9}, "a frame of an unknown kind"},
      {{1}, "a transfer without its message count"},
      {{1, 0}, "a transfer of 0 or over 42 messages"},
      {{1, 43}, "a transfer of 0 or over 42 messages"},
      {{1, 1, 0x55, 0}, "a message cut short"},
      {{1, 1, 0x80, 1, 2, 0}, "an address over 7 bits"},
      {{1, 1, 0x55, 2, 2, 0}, "a message with unknown flags"},
      {{1, 1, 0x55, 1, 0x01, 0x20}, "a message over 8192 bytes"},
      {{1, 1, 0x55, 0, 2, 0, 0x08}, "a message cut short"},
      {{1, 1, 0x55, 1, 2, 0, 0xFF}, "bytes after the last message"},
      {{2, 's', '\n', 'x'}, "a control line with a line break or a zero byte"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(decodeRequest(c.body, &why));
    EXPECT_EQ(why, c.why);
  }
}

TEST(Wire, RepliesThatDoNotFitTheirRequestAreRefused) {
  const Request request{Kind::Transfer, {{0x55, false, 1, {0x08}}, {0x55, true, 2, {}}}, ""};
  struct Case {
    Reply reply;
    const char* why;  // empty: taken
  } cases[] = {
      {{Outcome::Ok, 2, {1, 2}}, ""},
      {{Outcome::AddressNack, 0, {}}, ""},
      {{Outcome::Ok, 1, {1, 2}}, "a reply that did not do every message"},
      {{Outcome::Ok, 2, {1}}, "a reply with other bytes than the reads asked for"},
      {{Outcome::Fault, 2, {}}, "a failure at a message that was not sent"},
      {{Outcome::DataNack, 0, {1, 2}}, "a reply with other bytes than the reads asked for"},
      {{static_cast<Outcome>(9), 0, {}}, "a reply of an unknown outcome"},
  };
  for (const auto& c : cases) {
    std::string why;
    auto r = decodeReply(bodyOf(encodeReply(c.reply)), request, &why);
    EXPECT_EQ(r.has_value(), *c.why == '\0') << c.why;
    EXPECT_EQ(why, c.why);
  }
}

}  // namespace
}  // namespace kv::app::wire
