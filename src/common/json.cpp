#include "common/json.hpp"

#include <set>
#include <vector>

namespace talvo::json {
namespace {

// DOM builder that refuses a key seen twice in the same object.
class StrictSax : public nlohmann::detail::json_sax_dom_parser<OJson> {
  using Base = nlohmann::detail::json_sax_dom_parser<OJson>;

 public:
  explicit StrictSax(OJson& root) : Base(root, false) {}

  bool start_object(std::size_t n) {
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
  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) {
    if (error.empty()) error = std::string(ex.what()) + " at byte " + std::to_string(pos);
    return false;
  }

  std::string error;

 private:
  std::vector<std::set<std::string>> keys_;
};

}  // namespace

std::string dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string dump(const OJson& v) { return v.dump(-1, ' ', false, OJson::error_handler_t::replace); }

Result<Json> parse(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

Result<OJson> parse_strict(std::string_view text) {
  OJson root;
  StrictSax sax(root);
  bool ok = false;
  try {
    ok = OJson::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!ok) return fail(sax.error.empty() ? "invalid JSON" : sax.error);
  return root;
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
      if (used == s.size()) return d;
    } catch (...) {
    }
  }
  return std::nullopt;
}

}  // namespace talvo::json
