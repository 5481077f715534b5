/*
 * Checks the conversions between host values and native types, then the member table built on
 * them. The fixture registers properties with different access and two methods whose lambdas write
 * into its fields, so tests can compare the status a host gets with what really changed. Refused
 * arguments must leave those fields untouched.
 */
#include "host/dispatch.h"

#include <gtest/gtest.h>

#include "platform/ui/controls.h"

namespace kv::host {
namespace {

using namespace dispatch_error;

TEST(ValueConversion, FollowsTheDynamicCallRules) {
  struct Case {
    Value in;
    int32_t status;
    int16_t expected;
  } cases[] = {
      {Value(int32_t{170}), 0, 170},
      {Value(std::string(" 170 ")), 0, 170},
      {Value(true), 0, -1},
      {Value(2.5), 0, 2},  // half to even
      {Value(3.5), 0, 4},
      {Value(int32_t{40000}), kOverflow, 0},
      {Value(std::string("17x")), kTypeMismatch, 0},
      {Value(), 0, 0},
  };
  // The int16_t target tops out at 32767, so 40000 overflows. True becomes -1 and an empty value
  // becomes 0, both without error.
  for (auto& c : cases) {
    int16_t out = 0;
    EXPECT_EQ(convert(c.in, out), c.status) << toText(c.in);
    // On failure the status alone is checked; the content of `out` is left open.
    if (c.status == 0) {
      EXPECT_EQ(out, c.expected) << toText(c.in);
    }
  }
  std::string s;
  EXPECT_EQ(convert(Value(0.9), s), 0);
  EXPECT_EQ(s, "0.9");
  EXPECT_EQ(toText(Value(false)), "False");
  ui::Control* c = nullptr;
  EXPECT_EQ(convert(Value(std::string("x")), c), kObjectRequired);
}

class Members : public ::testing::Test {
 protected:
  Members() {
    d.typedProperty<int16_t>(
        "TargetAddress", [this] { return address; }, [this](int16_t v) { address = v; });
    d.property("Caption", [] { return Value(std::string("Host Calibration")); });
    d.typedProperty<std::string>("TargetInfo", {}, [this](std::string v) { info = v; });
    d.method<int16_t, int16_t, int16_t>("InitGrid",
                                        [this](int16_t& top, int16_t& left, int16_t& rows) {
                                          // Recording the sum shows both that the method ran and
                                          // that its arguments arrived converted.
                                          calls.push_back(top + left + rows);
                                          rows = 99;  // by reference: the host sees it
                                        });
    d.method<int16_t, int16_t>("AddMODBlocktoGrid", [](int16_t& start, int16_t& index) -> int16_t {
      // Indices up to 6 are accepted; 7 raises the run-time error that call() must return as
      // status 9.
      if (index > 6) throw ui::RuntimeError(9, "Subscript out of range");
      return static_cast<int16_t>(start + 1);
    });
  }
  Dispatch d;
  int16_t address = 0;
  std::string info;
  std::vector<int> calls;
};

TEST_F(Members, PropertiesByNameIgnoringCaseWithTheirAccess) {
  EXPECT_EQ(d.set("targetaddress", Value(std::string("170"))), 0);
  EXPECT_EQ(address, 170);
  Value v;
  EXPECT_EQ(d.get("TARGETADDRESS", v), 0);
  EXPECT_EQ(std::get<int16_t>(v), 170);
  EXPECT_EQ(d.set("Caption", Value(std::string("x"))), kReadOnly);
  EXPECT_EQ(d.get("TargetInfo", v), kWriteOnly);
  EXPECT_EQ(d.set("TargetInfo", Value(std::string("550.1.10"))), 0);
  EXPECT_EQ(info, "550.1.10");
  EXPECT_EQ(d.get("Nope", v), kNoSuchMember);
  // 70000 does not fit int16_t. The conversion fails before the setter runs, so the address stays
  // 170.
  EXPECT_EQ(d.set("TargetAddress", Value(int32_t{70000})), kOverflow);
  EXPECT_EQ(address, 170) << "a refused value changes nothing";
}

TEST_F(Members, MethodsTakeArgumentsByReference) {
  // The first argument is an int32_t for an int16_t parameter and must be converted: 1000 + 10000
  // + 16 gives the 11016 expected below.
  std::vector<Value> args{Value(int32_t{1000}), Value(int16_t{10000}), Value(int16_t{16})};
  Value result;
  EXPECT_EQ(d.call("InitGrid", args, result), 0);
  EXPECT_EQ(calls, std::vector<int>{11016});
  EXPECT_EQ(std::get<int16_t>(args[2]), 99);
  // The method returns void, so the result stays empty.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(result));

  std::vector<Value> two{Value(int16_t{1}), Value(int16_t{0})};
  EXPECT_EQ(d.call("AddMODBlocktoGrid", two, result), 0);
  EXPECT_EQ(std::get<int16_t>(result), 2);
}

TEST_F(Members, CallFailuresAreStatuses) {
  Value result;
  std::vector<Value> one{Value(int16_t{1})};
  EXPECT_EQ(d.call("InitGrid", one, result), kWrongArguments);
  // The text "a" is no number, and arguments are converted before the method runs, so `calls`
  // stays empty.
  std::vector<Value> bad{Value(std::string("a")), Value(int16_t{1}), Value(int16_t{1})};
  EXPECT_EQ(d.call("InitGrid", bad, result), kTypeMismatch);
  EXPECT_TRUE(calls.empty());
  std::vector<Value> out{Value(int16_t{1}), Value(int16_t{7})};
  EXPECT_EQ(d.call("AddMODBlocktoGrid", out, result), 9) << "a run-time error becomes its number";
  EXPECT_EQ(d.call("TargetAddress", out, result), kNoSuchMember) << "a property is no method";
}

}  // namespace
}  // namespace kv::host
