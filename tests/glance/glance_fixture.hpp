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
    // Never the built-in lookup: it would leave loopback.
    glance::set_public_ip_lookup([] { return Result<std::string>(fail("no lookup in this test")); });
    glance::set_host_roles(glance::roles_of(&host));
  }
  void TearDown() override {
    glance::set_popover_backend(nullptr);
    glance::set_host_roles({});
    glance::set_clock(nullptr);
  }

  FakeHost host;
  FakeClock clock;
};

}  // namespace talvo::test
