#pragma once
// The bridge between the pages and the back end, as the pages see it. Two
// carriers speak the same messages: the desktop host's web views
// (WebKitGTK) and the browser bridge of `talvo --headless --serve`
// (HTTP + WebSocket on loopback, for end-to-end tests in a real browser).
//
// Messages (JSON; the same shapes on both carriers)
//   call   page -> back end  {"id": <number|string>, "cmd": "<name>", "args": {...}}
//          A call acts for the window it comes from; a "window" member that
//          names another is refused ("Call refused: ...").
//   answer back end -> page  {"id": <same id>, "ok": true,  "value": <JSON value or null>}
//                            {"id": <same id>, "ok": false, "value": "<message text>"}
//   event  back end -> page  {"event": "collector:dish", "window": "main", "payload": <JSON>}
// Every call gets exactly one answer; answers of asynchronous commands may
// come in any order, so the page matches them by id. `args` may be omitted
// (an empty object). A message that is not a JSON object with a string
// "cmd" is answered {"id": <id or null>, "ok": false, "value": "Malformed bridge message: ..."}.
// Unknown commands answer "Command <name> not found".
//
// Which carrier: before any page script runs, the host defines
//   window.__TALVO_HOST__ = {carrier: "webkit" | "websocket", window: "main" | "glance",
//                            bridge: "<WebSocket URL>" (websocket carrier only),
//                            tileService: "<map tile service URL>"}
// Without it the page runs outside any host (front-end unit tests).
//
// Desktop carrier ("webkit")
//   call:   const answer = await window.webkit.messageHandlers.talvo.postMessage(JSON.stringify(call));
//           The promise resolves with the answer object (already parsed); it
//           does not reject for a failed command (ok is false instead).
//   events: the host evaluates  window.__talvoReceive && window.__talvoReceive(<event>)
//           in the pages of the target window. Define window.__talvoReceive
//           before subscribing; events that arrive earlier are dropped.
//   Links with target "_blank" to http, https, mailto or tel addresses go to
//   the desktop's default handler (GIO's); navigation away from talvo://localhost/
//   is refused, and dropping a file on the page never replaces it.
//
// Browser carrier ("websocket"), started with --serve 127.0.0.1:<port> (port 0: any free one)
//   The address must be in 127.0.0.0/8. The process writes one line to stderr:
//     [Bridge] Serving http://127.0.0.1:<port>/index.html?token=<32 hex digits>
//   Token handoff: the first request carrying ?token=<token> is answered with
//   the cookie "talvo_bridge_<port>=<token>; Path=/; HttpOnly; SameSite=Strict",
//   so the page, its assets and its WebSocket carry it without the page ever
//   seeing it. Any request with neither a matching token parameter nor that
//   cookie, with a Host other than 127.0.0.1:<port>, or with an Origin header
//   other than http://127.0.0.1:<port> is refused with 403 before anything
//   else happens (no command runs).
//   Pages: GET /index.html, /glance.html and every other file of the asset
//   table by its path. In every HTML page served, a first <script> defines
//   __TALVO_HOST__ with bridge = "ws://127.0.0.1:<port>/bridge?window=<label>".
//   WebSocket: new WebSocket(window.__TALVO_HOST__.bridge); send each call as
//   one text frame; every answer and every event for that window arrives as
//   one text frame. Non-test clients may put ?token=<token> on the WebSocket
//   URL instead of the cookie.
//
// Plugin calls go through the same channel, cmd "plugin:<name>|<operation>":
//   opener        open_url {url}   (http, https, mailto, tel only)
//   fs            paths are relative to the application-data folder (or
//                 absolute inside it); anything outside it is refused.
//                 exists {path} -> bool; mkdir {path, recursive?};
//                 read_dir {path} -> [{name, isDirectory, isFile}];
//                 read_text_file {path} -> text; read_file {path} -> [bytes];
//                 read_text_file_lines {path} -> [text]; remove {path, recursive?};
//                 write_text_file {path, data, append?}
//   notification  is_permission_granted -> true; request_permission -> "granted";
//                 notify {title, body?}
//   os            info -> {type, platform, family, arch, version, locale, exeExtension};
//                 also each member alone: os_type, platform, family, arch, version,
//                 locale, exe_extension
//   autostart     enable; disable; is_enabled -> bool
//   updater       check -> null (no update available)
//   process       restart; exit {code?}
//   positioner    move_window {position}: "TopLeft", "TopRight", "BottomLeft",
//                 "BottomRight", "TopCenter", "BottomCenter", "LeftCenter",
//                 "RightCenter", "Center", "TrayLeft", "TrayBottomLeft",
//                 "TrayRight", "TrayBottomRight", "TrayCenter", "TrayBottomCenter"
//                 (moves the calling window)
//   keychain      get_password {service, user} -> text|null;
//                 set_password {service, user, password}; delete_password {service, user}
#include <optional>
#include <string>
#include <string_view>

#include "common/dispatcher.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace talvo::host {
struct AppBuilder;
}  // namespace talvo::host

namespace talvo::host::bridge {

inline constexpr std::string_view kMessageHandler = "talvo";
inline constexpr std::string_view kReceiveFunction = "__talvoReceive";
inline constexpr std::string_view kAppScheme = "talvo";
inline constexpr std::string_view kAppOrigin = "talvo://localhost";

// One call of a page, decoded.
struct PageCall {
  Json id;  // echoed in the answer; null when the page sent none
  common::Call call;
};

// Decodes a call message of the page in window `window`. The failure is the
// answer's message text.
Result<PageCall> parse_call(std::string_view text, std::string_view window);

// The top-level "id" of a call whose text does not parse as a whole (a
// number out of range, nesting too deep, a cut-off tail), so that its
// caller still gets an answer; nullopt when no id can be read before the fault.
std::optional<Json> salvage_id(std::string_view text);

// Reads an optional member of a protocol message: absent or null gives
// `fallback`; a value of another kind gives the decoder's message, naming
// the member.
template <class T>
Result<T> member_or(const Json& msg, std::string_view key, T fallback) {
  auto it = msg.find(key);
  if (it == msg.end() || it->is_null()) return fallback;
  T out{};
  if (auto m = common::decode_value(*it, out)) return fail("`" + std::string(key) + "`: " + *m);
  return out;
}

// Messages to the pages keep the members of records in their declared order.
OJson answer_message(const Json& id, const common::Answer& answer);
OJson event_message(std::string_view event, std::string_view window, const OJson& payload);

// The same event around a payload that is already JSON text (an answer the
// device layer printed): the text goes in as the payload's value, neither
// parsed nor written again. nullopt when `payload_json` is not one JSON value.
std::optional<std::string> event_message_text(std::string_view event, std::string_view window,
                                              std::string_view payload_json);

// The script that hands `message` to a page's receive function.
std::string receive_script(const OJson& message);
// The same for a message already written as JSON text.
std::string receive_script_text(std::string_view message_json);

// The definition of window.__TALVO_HOST__ for a page of `window`;
// `bridge_url` empty for the desktop carrier.
std::string host_info_script(std::string_view carrier, std::string_view window, std::string_view bridge_url);

// Delivers one call: plugin calls to their plugin, the rest to the command
// dispatcher; unknown names are answered "Command {} not found". `respond`
// may run on another thread (asynchronous commands).
void route(const AppBuilder& builder, common::Call call, common::Responder respond);

// The MIME type the hosts serve a file of the asset table with.
std::string_view mime_type(std::string_view path);

}  // namespace talvo::host::bridge
