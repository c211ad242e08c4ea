// The file-system plugin: the pages read and write their settings file in
// the application-data folder, and nothing outside it.
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/dispatcher.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "host/plugins/plugin_ops.hpp"

namespace talvo::host::plugin {
namespace {

namespace fs = std::filesystem;

// Compares whole path components, not characters, so with root "/data/app" the path "/data/app/x"
// is inside while "/data/app2" is not. It looks at the text alone and never at the disk, so
// callers pass normalised or canonical paths.
bool inside(const fs::path& root, const fs::path& p) {
  auto r = root.begin(), re = root.end();
  auto i = p.begin(), ie = p.end();
  for (; r != re; ++r, ++i) {
    if (r->empty()) continue;  // a trailing separator of root
    if (i == ie || *i != *r) return false;
  }
  return true;
}

Result<std::string> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return fail("failed to open file at path: " + p.string() + " with error: " + common::os_error_text(errno));
  std::stringstream ss;
  // An empty file makes this insertion set the fail bit on `ss`, but str() still gives "", so an
  // empty file reads as empty text and not as an error.
  ss << in.rdbuf();
  return ss.str();
}

using common::Answer;

// `path` resolved in the application-data folder.
Result<fs::path> in_scope(std::string_view path) {
  // The folder is looked up on every call, and its error is passed on unchanged.
  auto root = common::app_data_dir();
  if (!root) return fail(root.error());
  return resolve_in_scope(*root, path);
}

// Every operation takes its "path" first, already resolved in the scope.
template <class F>
auto with_scoped_path(F op) {
  // Gives the callable the command table runs: its first argument is the raw path from the page,
  // and the others are forwarded to `op` as they came. `op` never runs when the path is refused,
  // so the operations below may use their path without checking it again.
  return [op](const std::string& path, auto&&... rest) -> Answer {
    auto p = in_scope(path);
    if (!p) return Answer::failure(p.error());
    return op(*p, std::forward<decltype(rest)>(rest)...);
  };
}

// The error code form does not throw; a failed lookup answers false like a missing path.
Answer exists(const fs::path& p) {
  std::error_code ec;
  return Answer::success(fs::exists(p, ec));
}

Answer make_dir(const fs::path& p, std::optional<bool> recursive) {
  std::error_code ec;
  if (recursive.value_or(false)) {
    // An existing directory is no error here, so a recursive mkdir can be repeated. The plain form
    // below refuses it: create_directory returning false with no error code means the directory
    // was already there.
    fs::create_directories(p, ec);
  } else if (!fs::create_directory(p, ec) && !ec) {
    return Answer::failure("failed to create directory at path: " + p.string() + ": it exists");
  }
  if (ec) return Answer::failure("failed to create directory at path: " + p.string() + ": " + ec.message());
  return Answer::success();
}

Answer read_dir(const fs::path& p) {
  std::error_code ec;
  Json entries = Json::array();
  // An error from opening or advancing the iterator ends the loop and is reported after it, so a
  // partly read folder answers a failure and not a short list.
  for (auto it = fs::directory_iterator(p, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // Errors about one entry go to a code of their own, so an entry that cannot be examined
    // reports false and the listing goes on. is_directory and is_regular_file follow links: a link
    // to a folder has both isDirectory and isSymlink true.
    std::error_code e2;
    entries.push_back({{"name", it->path().filename().string()},
                       {"isDirectory", it->is_directory(e2)},
                       {"isFile", it->is_regular_file(e2)},
                       {"isSymlink", it->is_symlink(e2)}});
  }
  if (ec) return Answer::failure("failed to read directory at path: " + p.string() + ": " + ec.message());
  return Answer::success(entries);
}

Answer read_bytes(const fs::path& p) {
  auto bytes = read_all(p);
  if (!bytes) return Answer::failure(bytes.error());
  Json out = Json::array();
  // The unsigned type keeps the numbers in 0 to 255: byte 0xE9 is sent as 233, where a signed char
  // would give -23.
  for (unsigned char c : *bytes) out.push_back(c);
  return Answer::success(out);
}

// The file's bytes when they are UTF-8 text.
Result<std::string> read_text(const fs::path& p) {
  auto bytes = read_all(p);
  if (!bytes) return bytes;
  if (!common::utf8_valid(*bytes)) return fail("file at path " + p.string() + " is not valid UTF-8 text");
  return bytes;
}

Answer read_text_file(const fs::path& p) { return Answer::from(read_text(p)); }

Answer read_text_lines(const fs::path& p) {
  auto text = read_text(p);
  if (!text) return Answer::failure(text.error());
  Json lines = Json::array();
  std::stringstream ss(*text);
  std::string line;
  // getline drops the line feed and the next line drops a carriage return, so "a\r\nb\n" gives "a"
  // and "b". A final line feed adds no empty line, and an empty file gives an empty array.
  while (std::getline(ss, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return Answer::success(lines);
}

Answer remove_path(const fs::path& p, std::optional<bool> recursive) {
  auto root = common::app_data_dir();
  // The folder itself holds the database: the pages never remove it.
  if (root && p.lexically_normal() == root->lexically_normal())
    return Answer::failure("refused to remove the application-data folder");
  std::error_code ec;
  // remove_all gives the number of things removed and remove a bool; both become "something was
  // removed". On an error remove_all returns the largest count, which also passes as removed, so
  // `ec` has to be tested first.
  bool removed = recursive.value_or(false) ? fs::remove_all(p, ec) > 0 : fs::remove(p, ec);
  if (ec) return Answer::failure("failed to remove path: " + p.string() + ": " + ec.message());
  if (!removed) return Answer::failure("failed to remove path: " + p.string() + ": it does not exist");
  return Answer::success();
}

Answer write_text(const fs::path& p, const std::string& data, std::optional<bool> append) {
  if (append.value_or(false)) {
    std::ofstream out(p, std::ios::binary | std::ios::app);
    out << data;
    // Flushed before the test, because a full disk may show only when the buffered bytes are
    // written out.
    out.flush();
    if (!out) return Answer::failure("failed to write file at path: " + p.string());
    return Answer::success();
  }
  // Without `append` the whole content is replaced through write_file_atomic instead of being
  // written into the open file.
  if (Status s = common::write_file_atomic(p, data); !s)
    return Answer::failure("failed to write file at path: " + p.string() + ": " + s.error());
  return Answer::success();
}

}  // namespace

Result<fs::path> resolve_in_scope(const fs::path& root_in, std::string_view path) {
  // System calls end a path at the first NUL, so the file opened would differ from the path
  // checked here.
  if (path.find('\0') != std::string_view::npos) return fail("path not allowed: it contains a NUL byte");
  fs::path root = root_in.lexically_normal();
  fs::path given(path);
  fs::path full;
  if (given.is_absolute()) {
    full = given.lexically_normal();
  } else {
    // A relative path is refused for any ".." part, even "a/../b", which would stay inside. An
    // absolute one is judged after normalising: with root "/data/app", "/data/app/../x" becomes
    // "/data/x" and fails the inside() test.
    for (const auto& part : given)
      if (part == "..") return fail("path not allowed on the configured scope: " + std::string(path));
    full = (root / given).lexically_normal();
  }
  if (!inside(root, full)) return fail("path not allowed on the configured scope: " + std::string(path));
  // A link inside the folder must not lead out of it: check the deepest
  // part of the path that exists on disk.
  std::error_code ec;
  // Walks up to the deepest part that exists, so a file about to be created is judged by its
  // parent folder. symlink_status does not follow links: a link to a missing target counts as
  // existing, canonical() then fails on it, and the path is refused.
  fs::path existing = full;
  while (!existing.empty() && !fs::exists(fs::symlink_status(existing, ec)) && existing != existing.root_path())
    existing = existing.parent_path();
  if (fs::exists(root, ec) && inside(root, existing)) {
    // Both sides are resolved, since the root may itself be reached through a link; a real path
    // compared with the unresolved root would then be refused.
    fs::path real_root = fs::canonical(root, ec);
    fs::path real = fs::canonical(existing, ec);
    if (ec || !inside(real_root, real)) return fail("path not allowed on the configured scope: " + std::string(path));
  }
  while (!full.empty() && full.filename().empty()) full = full.parent_path();  // "dir/" -> "dir"
  // The path returned is the normalised one, with its links left unresolved.
  return full;
}

void add_fs(common::CommandTable& t) {
  // `path` comes first in every row because with_scoped_path takes it as the first argument; the
  // remaining declarations follow the order of the operation's own parameters. A new operation
  // needs the same wrapper to be held to the folder.
  const auto path = common::req<std::string>("path");
  const auto recursive = common::opt<bool>("recursive");
  auto name = [](std::string_view op) { return row(PluginKind::FileSystem, op); };
  t.add_sync(name("exists"), common::params(path), with_scoped_path(exists));
  t.add_sync(name("mkdir"), common::params(path, recursive), with_scoped_path(make_dir));
  t.add_sync(name("read_dir"), common::params(path), with_scoped_path(read_dir));
  t.add_sync(name("read_file"), common::params(path), with_scoped_path(read_bytes));
  t.add_sync(name("read_text_file"), common::params(path), with_scoped_path(read_text_file));
  t.add_sync(name("read_text_file_lines"), common::params(path), with_scoped_path(read_text_lines));
  t.add_sync(name("remove"), common::params(path, recursive), with_scoped_path(remove_path));
  t.add_sync(name("write_text_file"),
             common::params(path, common::req<std::string>("data"), common::opt<bool>("append")),
             with_scoped_path(write_text));
}

}  // namespace talvo::host::plugin
