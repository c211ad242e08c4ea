#pragma once
// The production peers of the subsystems that must not know each other:
// the collector's ports (devices, store, tools, weather, glance, host) and
// the GPS fixes that become the collector's shared position.
#include "collector/ports.hpp"
#include "common/host.hpp"

namespace talvo::app {

collector::Ports production_collector_ports();

// Installs every cross-subsystem callback; run once before the host starts.
void wire_subsystems();

// Hands the host, or the roles of it each needs, to the subsystems below
// app/ that talk to windows; run first in the set-up step. `headless`: the
// headless host runs, with no desktop to open a file on.
void hand_host_to_subsystems(host::Host& host, bool headless);

}  // namespace talvo::app
