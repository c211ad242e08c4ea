#pragma once
// Puts the popover's process-wide state, clock and host in a known place
// for each test and takes them away afterwards.
#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "glance/popover.hpp"
#include "glance/state.hpp"
#include "glance/tray_title.hpp"

namespace talvo::test {

class GlanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    glance::reset_state();
    glance::reset_popover();
    glance::reset_tray_title_cache();
    glance::set_clock([this] { return clock.t; });
    glance::set_public_ip_lookup({});
    host::set_current(&host);
  }
  void TearDown() override {
    glance::set_popover_backend(nullptr);
    host::set_current(nullptr);
    glance::set_clock(nullptr);
    glance::set_public_ip_lookup({});
  }

  FakeHost host;
  FakeClock clock;
};

}  // namespace talvo::test
