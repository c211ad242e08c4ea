#pragma once
// The update check: the release manifest on the update service, compared
// with our own version. This system installs programs through its package
// manager or a build of its own, so an update is never installed in place:
// the check says where the new version is to be downloaded and the page
// opens that page in the browser.
#include <optional>
#include <string>
#include <string_view>

#include "common/dispatcher.hpp"
#include "common/http.hpp"

namespace talvo::host::plugin {

// -1, 0 or 1 as `a` is older than, the same as or newer than `b`: dotted
// numbers ("1.0.14", a leading "v" allowed) compared part by part, a missing
// part counting as 0; at equal numbers a pre-release ("1.1.0-beta.2") is
// older than the release. nullopt when either is not such a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// The check's answer from the service's reply to the manifest request: null
// when the manifest's version is not newer than `current`; otherwise
// { version, body, date, installable: false, downloadPage }. The download
// page is the manifest's entry for this machine's platform ("linux-<arch>"),
// else its "url"; only an http or https address is offered. A failed
// request or a manifest without a usable version is a failure that says so.
common::Answer read_update_manifest(const common::HttpResult& reply, std::string_view current, std::string_view arch);

// GET <service><endpoint> (at most 15 s) and the answer above.
common::Answer check_for_update(const std::string& service, const std::string& endpoint, std::string_view current,
                                std::string_view arch);

}  // namespace talvo::host::plugin
