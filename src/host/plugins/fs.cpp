// The file-system plugin: the pages read and write their settings file in
// the application-data folder, and nothing outside it.
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/paths.hpp"
#include "host/plugins/plugin_ops.hpp"

namespace talvo::host::plugin {
namespace {

namespace fs = std::filesystem;

bool inside(const fs::path& root, const fs::path& p) {
  auto r = root.begin(), re = root.end();
  auto i = p.begin(), ie = p.end();
  for (; r != re; ++r, ++i) {
    if (r->empty()) continue;  // a trailing separator of root
    if (i == ie || *i != *r) return false;
  }
  return true;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
    if (n == 4 || (n > 0 && i + n >= s.size())) return false;
    for (std::size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

Result<std::string> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return fail("failed to open file at path: " + p.string() + " with error: " + common::os_error_text(errno));
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Decodes `path` and resolves it in the application-data folder.
std::optional<common::Answer> scoped(const common::Args& a, fs::path& out) {
  std::string path;
  if (auto bad = a.req("path", path)) return bad;
  auto root = common::app_data_dir();
  if (!root) return common::Answer::failure(root.error());
  auto resolved = resolve_in_scope(*root, path);
  if (!resolved) return common::Answer::failure(resolved.error());
  out = *resolved;
  return std::nullopt;
}

common::Answer handle(std::string_view op, const common::Call& call) {
  common::Args a(call);
  fs::path p;
  if (op == "exists") {
    if (auto bad = scoped(a, p)) return *bad;
    std::error_code ec;
    return common::Answer::success(fs::exists(p, ec));
  }
  if (op == "mkdir") {
    if (auto bad = scoped(a, p)) return *bad;
    std::optional<bool> recursive;
    if (auto bad = a.opt("recursive", recursive)) return *bad;
    std::error_code ec;
    if (recursive.value_or(false)) {
      fs::create_directories(p, ec);
    } else if (!fs::create_directory(p, ec) && !ec) {
      return common::Answer::failure("failed to create directory at path: " + p.string() + ": it exists");
    }
    if (ec) return common::Answer::failure("failed to create directory at path: " + p.string() + ": " + ec.message());
    return common::Answer::success();
  }
  if (op == "read_dir") {
    if (auto bad = scoped(a, p)) return *bad;
    std::error_code ec;
    Json entries = Json::array();
    for (auto it = fs::directory_iterator(p, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code e2;
      entries.push_back({{"name", it->path().filename().string()},
                         {"isDirectory", it->is_directory(e2)},
                         {"isFile", it->is_regular_file(e2)},
                         {"isSymlink", it->is_symlink(e2)}});
    }
    if (ec) return common::Answer::failure("failed to read directory at path: " + p.string() + ": " + ec.message());
    return common::Answer::success(entries);
  }
  if (op == "read_text_file" || op == "read_text_file_lines" || op == "read_file") {
    if (auto bad = scoped(a, p)) return *bad;
    auto bytes = read_all(p);
    if (!bytes) return common::Answer::failure(bytes.error());
    if (op == "read_file") {
      Json out = Json::array();
      for (unsigned char c : *bytes) out.push_back(c);
      return common::Answer::success(out);
    }
    if (!valid_utf8(*bytes)) return common::Answer::failure("file at path " + p.string() + " is not valid UTF-8 text");
    if (op == "read_text_file") return common::Answer::success(*bytes);
    Json lines = Json::array();
    std::stringstream ss(*bytes);
    std::string line;
    while (std::getline(ss, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return common::Answer::success(lines);
  }
  if (op == "remove") {
    if (auto bad = scoped(a, p)) return *bad;
    std::optional<bool> recursive;
    if (auto bad = a.opt("recursive", recursive)) return *bad;
    auto root = common::app_data_dir();
    // The folder itself holds the database: the pages never remove it.
    if (root && p.lexically_normal() == root->lexically_normal())
      return common::Answer::failure("refused to remove the application-data folder");
    std::error_code ec;
    bool removed = recursive.value_or(false) ? fs::remove_all(p, ec) > 0 : fs::remove(p, ec);
    if (ec) return common::Answer::failure("failed to remove path: " + p.string() + ": " + ec.message());
    if (!removed) return common::Answer::failure("failed to remove path: " + p.string() + ": it does not exist");
    return common::Answer::success();
  }
  if (op == "write_text_file") {
    if (auto bad = scoped(a, p)) return *bad;
    std::string data;
    if (auto bad = a.req("data", data)) return *bad;
    std::optional<bool> append;
    if (auto bad = a.opt("append", append)) return *bad;
    if (append.value_or(false)) {
      std::ofstream out(p, std::ios::binary | std::ios::app);
      out << data;
      out.flush();
      if (!out) return common::Answer::failure("failed to write file at path: " + p.string());
      return common::Answer::success();
    }
    if (Status s = common::write_file_atomic(p, data); !s)
      return common::Answer::failure("failed to write file at path: " + p.string() + ": " + s.error());
    return common::Answer::success();
  }
  return common::Answer::failure("Command plugin:fs|" + std::string(op) + " not found");
}

}  // namespace

Result<fs::path> resolve_in_scope(const fs::path& root_in, std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return fail("path not allowed: it contains a NUL byte");
  fs::path root = root_in.lexically_normal();
  fs::path given(path);
  fs::path full;
  if (given.is_absolute()) {
    full = given.lexically_normal();
  } else {
    for (const auto& part : given)
      if (part == "..") return fail("path not allowed on the configured scope: " + std::string(path));
    full = (root / given).lexically_normal();
  }
  if (!inside(root, full)) return fail("path not allowed on the configured scope: " + std::string(path));
  // A link inside the folder must not lead out of it: check the deepest
  // part of the path that exists on disk.
  std::error_code ec;
  fs::path existing = full;
  while (!existing.empty() && !fs::exists(fs::symlink_status(existing, ec)) && existing != existing.root_path())
    existing = existing.parent_path();
  if (fs::exists(root, ec) && inside(root, existing)) {
    fs::path real_root = fs::canonical(root, ec);
    fs::path real = fs::canonical(existing, ec);
    if (ec || !inside(real_root, real)) return fail("path not allowed on the configured scope: " + std::string(path));
  }
  while (!full.empty() && full.filename().empty()) full = full.parent_path();  // "dir/" -> "dir"
  return full;
}

Plugin make_fs() {
  Plugin p;
  p.kind = PluginKind::FileSystem;
  p.name = std::string(plugin_name(p.kind));
  p.handle = handle;
  return p;
}

}  // namespace talvo::host::plugin
