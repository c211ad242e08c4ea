#pragma once
// The host of this process, for the two hosts that set it and for app/,
// which hands it (or the parts of it a subsystem needs) to the layers below;
// those never look it up themselves.
#include <string>

#include "common/host.hpp"

namespace talvo::host {

// Set by the run step before the set-up step; never unset.
Host& current();
bool has_current();
void set_current(Host* host);

// The first of the user's preferred languages (the host's, else the
// environment's), or "en".
std::string system_locale();

}  // namespace talvo::host
