#include "host/bridge.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "common/env.hpp"
#include "host/context.hpp"

namespace talvo::host::bridge {

Result<PageCall> parse_call(std::string_view text, std::string_view window) {
  auto parsed = json::parse(text);
  if (!parsed) return fail("Malformed bridge message: " + parsed.error());
  if (!parsed->is_object()) return fail("Malformed bridge message: not a JSON object");
  Json& msg = *parsed;
  PageCall out;
  if (auto it = msg.find("id"); it != msg.end()) out.id = *it;
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) return fail("Malformed bridge message: missing string `cmd`");
  out.call.name = cmd->get<std::string>();
  // A call acts for the window its socket or view was opened for; a body
  // that names another would act for a window it did not come from.
  if (auto named = msg.find("window"); named != msg.end() && !(named->is_string() && *named == window))
    return fail("Call refused: it names the window " + json::dump(*named) + ", but comes from the window `" +
                std::string(window) + "`");
  out.call.window = std::string(window);
  auto args = msg.find("args");
  if (args == msg.end() || args->is_null()) {
    out.call.payload = Json::object();
  } else {
    out.call.payload = std::move(*args);  // as large as the message: never copied
  }
  return out;
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view t, std::size_t i) {
  while (i < t.size() && is_space(t[i])) ++i;
  return i;
}

// One past the closing quote of the string that opens at `i`; npos when cut off.
std::size_t string_end(std::string_view t, std::size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// One past the value that starts at `i`, by its brackets and strings only:
// no recursion, so any depth is skipped in constant stack.
std::size_t value_end(std::string_view t, std::size_t i) {
  if (i >= t.size()) return std::string_view::npos;
  if (t[i] == '"') return string_end(t, i);
  if (t[i] != '{' && t[i] != '[') {
    while (i < t.size() && !is_space(t[i]) && t[i] != ',' && t[i] != '}' && t[i] != ']') ++i;
    return i;
  }
  std::size_t depth = 0;
  while (i < t.size()) {
    char c = t[i];
    if (c == '"') {
      i = string_end(t, i);
      if (i == std::string_view::npos) return i;
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && --depth == 0) return i + 1;
    ++i;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<Json> salvage_id(std::string_view t) {
  std::size_t i = skip_space(t, 0);
  if (i >= t.size() || t[i] != '{') return std::nullopt;
  i = skip_space(t, i + 1);
  while (i < t.size() && t[i] == '"') {
    std::size_t key_end = string_end(t, i);
    if (key_end == std::string_view::npos) return std::nullopt;
    auto key = json::parse(t.substr(i, key_end - i));
    i = skip_space(t, key_end);
    if (!key || i >= t.size() || t[i] != ':') return std::nullopt;
    i = skip_space(t, i + 1);
    std::size_t end = value_end(t, i);
    if (end == std::string_view::npos) return std::nullopt;
    if (*key == "id") {
      auto id = json::parse(t.substr(i, end - i));
      if (id && (id->is_number() || id->is_string())) return *id;
      return std::nullopt;
    }
    i = skip_space(t, end);
    if (i >= t.size() || t[i] != ',') return std::nullopt;
    i = skip_space(t, i + 1);
  }
  return std::nullopt;
}

OJson answer_message(const Json& id, const common::Answer& answer) {
  OJson m = OJson::object();
  m["id"] = OJson(id);
  m["ok"] = answer.ok;
  m["value"] = answer.ordered ? *answer.ordered : OJson(answer.value);
  // Beside the message rather than in it, so that a page reading the
  // message as the value sees the same text as before.
  if (!answer.ok && !answer.code.empty()) m["code"] = answer.code;
  return m;
}

OJson event_message(std::string_view event, std::string_view window, const OJson& payload) {
  OJson m = OJson::object();
  m["event"] = event;
  m["window"] = window;
  m["payload"] = payload;
  return m;
}

namespace {
// JSON text is a JavaScript expression except for two line separators that
// older engines refuse inside string literals; escaping them keeps the
// script valid whatever a payload carries.
std::string js_safe(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
        static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    // "</script>" inside an inline script would end it early.
    if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '/') {
      out += "<\\/";
      ++i;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}
// "http://192.168.100.1:9200" → "192.168.100.1:9200": the form the page's
// settings and texts write an address in.
std::string without_scheme(std::string_view url) {
  const auto at = url.find("://");
  if (at != std::string_view::npos) url.remove_prefix(at + 3);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}
}  // namespace

std::optional<std::string> event_message_text(std::string_view event, std::string_view window,
                                              std::string_view payload_json) {
  // Checked without building a tree: the text goes into a script, so one
  // that is not a single JSON value must not.
  if (!Json::accept(payload_json)) return std::nullopt;
  std::string out = "{\"event\":" + json::dump(Json(std::string(event))) +
                    ",\"window\":" + json::dump(Json(std::string(window))) + ",\"payload\":";
  out.reserve(out.size() + payload_json.size() + 1);
  // A message is one line on the headless carrier. In JSON that passed the
  // check a line break can only be white space between tokens.
  if (payload_json.find_first_of("\r\n") == std::string_view::npos)
    out.append(payload_json);
  else
    for (char c : payload_json)
      if (c != '\n' && c != '\r') out.push_back(c);
  out.push_back('}');
  return out;
}

std::string receive_script(const OJson& message) { return receive_script_text(json::dump(message)); }

std::string receive_script_text(std::string_view message_json) {
  std::string fn(kReceiveFunction);
  return "window." + fn + " && window." + fn + "(" + js_safe(std::string(message_json)) + ");";
}

std::string host_info_script(std::string_view carrier, std::string_view window, std::string_view bridge_url) {
  Json info{{"carrier", carrier}, {"window", window}};
  if (!bridge_url.empty()) info["bridge"] = bridge_url;
  // The page asks its map tiles itself: it takes the service address from
  // here, so the environment's override reaches it like the back end's.
  info["tileService"] = env::url(env::Service::TileService);
  // The devices' built-in addresses (after the environment's override), so
  // that what the page says it connects to is what the back end dials.
  info["dishAddress"] = without_scheme(env::url(env::Service::DishAddress));
  info["routerAddress"] = without_scheme(env::url(env::Service::RouterAddress));
  return "window.__TALVO_HOST__ = Object.freeze(" + js_safe(json::dump(info)) + ");";
}

void route(const host::AppBuilder& builder, common::Call call, common::Responder respond) {
  std::string name = call.name;
  if (!builder.invoke || !builder.invoke(std::move(call), respond))
    respond(common::Answer::failure("Command " + name + " not found"));
}

std::string_view mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".tle", "text/plain; charset=utf-8"},
      {".map", "application/json"},
      {".xml", "application/xml"},
  }};
  auto dot = path.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(path.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [e, type] : kTypes)
      if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace talvo::host::bridge
