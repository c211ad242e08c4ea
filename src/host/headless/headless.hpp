#pragma once
// The headless host: the whole program without a window system. Page calls
// arrive as NDJSON lines on stdin and their answers, every request the
// program makes of the host and every event leave as NDJSON lines on stdout.
//
//   in:  {"id":1,"window":"main","cmd":"frontend_log","args":{"msg":"hi"}}
//   out: {"id":1,"ok":true,"value":null}
//   out: {"host":"show","window":"main"}   {"host":"policy","value":"accessory"}
//   out: {"event":"collector:dish","window":"main","payload":...}
//   out: {"host":"tray-menu-texts","id":"main","menu":[{"id":"quit","text":"Beenden"}]}
//   out: {"host":"events-dropped","count":12}   (events stdout was too slow for)
//   in:  {"host":"tray-menu","id":"quit"}  {"host":"close","window":"main"}
//        {"host":"tray-click"}             {"host":"focus","window":"main"}
//
// A line longer than serve::kMaxMessageBytes is refused as it passes that
// length (answered under its id when the id came first). End of input ends
// the process with status 0.
#include <functional>
#include <string>

#include "common/host.hpp"
#include "common/json.hpp"

namespace talvo::host {

// Queues one NDJSON line for stdout, in order; never dropped. Events alone
// give way to a reader of stdout that falls behind (counted in one line
// {"host":"events-dropped","count":N} once it caught up).
void headless_write(const OJson& line);

}  // namespace talvo::host
