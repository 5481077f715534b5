// kvsimd's --meter: where the bench meter listens.
#include "simbus/simd_options.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

// Each case is parsed behind a valid --socket, so a refusal comes from --meter and not from the
// missing socket.
TEST(SimdMeterOption, AddressAndPort) {
  struct Case {
    std::vector<std::string> args;
    std::string address;  // "": refused
    int port;
    // Compared as a prefix of the real message, so a case may spell out as much of it as it cares
    // about.
    std::string error;
  } cases[] = {
      {{"--meter", "5025"}, "127.0.0.1", 5025, ""},
      {{"--meter", "0"}, "127.0.0.1", 0, ""},
      {{"--meter=0.0.0.0:5025"}, "0.0.0.0", 5025, ""},
      {{"--meter", "[::1]:6000"}, "::1", 6000, ""},
      {{"--meter", "127.0.0.1:65536"}, "", 0, "--meter is [ADDR:]PORT, PORT 0 to 65535"},
      {{"--meter", "localhost:"}, "", 0, "--meter is [ADDR:]PORT"},
      {{"--meter", ":5025"}, "", 0, "--meter is [ADDR:]PORT"},
      {{"--meter", "x"},
       "",
       0,
       "--meter is [ADDR:]PORT, PORT 0 to 65535 (0: a free one), not \"x\""},
      {{"--meter"}, "", 0, "--meter needs a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args{"--socket", "/tmp/s"};
    // The case goes last, which leaves the bare "--meter" with no word after it to take as its
    // value.
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string error;
    auto o = parseSimdOptions(args, error);
    if (c.address.empty()) {
      EXPECT_FALSE(o);
      EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
      continue;
    }
    ASSERT_TRUE(o) << error;
    ASSERT_TRUE(o->meterPort);
    // Port 0 must arrive as a present 0, distinct from no meter at all.
    EXPECT_EQ(*o->meterPort, c.port);
    EXPECT_EQ(o->meterAddress, c.address);
  }
}

TEST(SimdMeterOption, NoneWithoutTheOptionAndNoneForAsk) {
  std::string error;
  auto o = parseSimdOptions({"--socket", "/tmp/s"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_FALSE(o->meterPort);
  // Port 0 is the telling value: the option must be refused for being named, even though its
  // number is zero.
  EXPECT_FALSE(
      parseSimdOptions({"--socket", "/tmp/s", "--ask", "sim meter", "--meter", "0"}, error));
  EXPECT_EQ(error, "--ask asks a running daemon: it takes no device options");
}

}  // namespace
}  // namespace kv::app
