/*
 * Parses JSON through event handlers that build the value while the text is read and can stop it
 * midway, and prints values back to text. Each parse function pairs an empty root with a fresh
 * handler; run() then drives the parser and returns the finished root or the handler's message.
 * Handlers keep depth and key state, so each serves one parse.
 */
#include "common/json.hpp"

#include <set>
#include <vector>

namespace talvo::json {
namespace {

// DOM builder that stops at the first level past kMaxDepth, before the
// value grows any deeper.
template <class J>
class DepthSax : public nlohmann::detail::json_sax_dom_parser<J> {
  using Base = nlohmann::detail::json_sax_dom_parser<J>;

 public:
  // `with_position`: the parser's message ends with the byte offset.
  DepthSax(J& root, bool with_position) : Base(root, false), with_position_(with_position) {}

  // The parser is a template over the handler's type, so this hides the base's method without
  // being virtual; a handler passed as its base would lose the check.
  bool start_object(std::size_t n) { return enter() && Base::start_object(n); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t n) { return enter() && Base::start_array(n); }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) {
    if (error.empty()) error = std::string(ex.what()) + (with_position_ ? " at byte " + std::to_string(pos) : "");
    return false;
  }

  std::string error;

 private:
  bool enter() {
    // Objects and arrays count alike: 128 open levels pass, the 129th is refused before its
    // container is built.
    if (++depth_ > kMaxDepth) {
      if (error.empty()) error = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    return true;
  }
  bool with_position_;
  std::size_t depth_ = 0;
};

// Parses with `Sax`; the first message of the SAX or the parser on failure.
template <class J, class Sax>
Result<J> run(std::string_view text, J& root, Sax& sax, bool strict) {
  bool ok = false;
  try {
    ok = J::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, strict);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!ok) return fail(sax.error.empty() ? "invalid JSON" : sax.error);
  return std::move(root);
}

// Also refuses a key seen twice in the same object.
class StrictSax : public DepthSax<OJson> {
  using Base = DepthSax<OJson>;

 public:
  explicit StrictSax(OJson& root) : Base(root, true) {}

  bool start_object(std::size_t n) {
    // One set per open object: {"a":{"a":1}} passes, {"a":1,"a":2} fails at the second key.
    keys_.emplace_back();
    return Base::start_object(n);
  }
  bool end_object() {
    keys_.pop_back();
    return Base::end_object();
  }
  bool key(OJson::string_t& k) {
    if (!keys_.back().insert(k).second) {
      error = "duplicate field `" + k + "`";
      return false;
    }
    return Base::key(k);
  }

 private:
  std::vector<std::set<std::string>> keys_;
};

}  // namespace

// Invalid UTF-8 is printed as U+FFFD; the default handler would throw.
std::string dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string dump(const OJson& v) { return v.dump(-1, ' ', false, OJson::error_handler_t::replace); }

Result<Json> parse(std::string_view text) {
  Json root;
  DepthSax<Json> sax(root, false);
  // The last argument demands the end of input after the value, so "1 2" fails here too.
  return run(text, root, sax, true);
}

Result<OJson> parse_ordered(std::string_view text) {
  OJson root;
  DepthSax<OJson> sax(root, false);
  return run(text, root, sax, true);
}

Result<OJson> parse_strict(std::string_view text) {
  OJson root;
  StrictSax sax(root);
  return run(text, root, sax, true);
}

std::optional<double> number(const Json& obj, std::string_view camel, std::string_view snake) {
  const Json* v = member(obj, camel, snake);
  if (!v) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    try {
      std::size_t used = 0;
      double d = std::stod(s, &used);
      // The number must fill the string: "12ms" leaves `used` at 2 of 4 and gives nullopt, as does
      // an empty text, on which stod throws.
      if (used == s.size()) return d;
    } catch (...) {
    }
  }
  return std::nullopt;
}

void append_number(std::string& out, std::optional<double> v) {
  if (!v || !std::isfinite(*v)) {
    out += "null";
    return;
  }
  char buf[64];
  // to_chars needs a finite value, hence the test above, and writes no terminating NUL; 21 becomes
  // "21.0".
  char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, *v);
  out.append(buf, end);
}

}  // namespace talvo::json
