// A calibration module bound to a simulated gauge on the virtual clock, for the core tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "calibration/cal_module.h"
#include "sim/sim_gauge.h"
#include "xcfg/model.h"

namespace kv::cal::testing {

// Each test starts with a style 6 gauge from SetUp and may call make again for another style. The
// clock is declared before the gauge that is created on it, so it is destroyed after it.
class GaugeModule : public ::testing::Test {
 protected:
  void make(int style, const std::string& description = "kv550_1_10.encr") {
    auto r = xcfg::loadFile(std::string(KV_SAMPLE_SOURCE) + "/" + description);
    ASSERT_TRUE(r.ok) << r.error;
    sim::SimConfig config;
    config.style = style;
    gauge = sim::SimGauge::create(clock, r.model, config);
    ASSERT_TRUE(gauge);
    // A fresh module drops all state of an earlier make, so the host, clock, dialogs and tables
    // must all be set again.
    m = CalModule{};
    m.gHost = gauge.get();
    m.clock = &clock;
    m.dialogs = &dialogs;
    m.DeviceAddress = 170;
    m.CalStyle = static_cast<int16_t>(style);
    InitModTables(m.tables, m.CalStyle);
  }
  void SetUp() override { make(6); }

  VirtualClock clock;
  ui::ScriptedDialogs dialogs;
  std::unique_ptr<sim::SimGauge> gauge;
  CalModule m;
};

}  // namespace kv::cal::testing
