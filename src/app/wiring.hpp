#pragma once
// The production peers of the subsystems that must not know each other:
// the collector's ports (devices, store, tools, weather, glance, host) and
// the GPS fixes that become the collector's shared position.
#include "collector/ports.hpp"

namespace talvo::app {

collector::Ports production_collector_ports();

// Installs every cross-subsystem callback; run once before the host starts.
void wire_subsystems();

}  // namespace talvo::app
