// The asset table compiled into the program holds exactly the built front
// end, byte for byte, with the pages at its root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "common/embedded.hpp"

namespace talvo::embedded {
const std::vector<File>& ui_assets();
}

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  // Binary mode keeps line endings as stored, which the byte comparison needs. A file that can't
  // be opened reads as an empty string.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(UiAssetTable, HoldsEveryBuiltFileByteForByte) {
  const fs::path dist = TALVO_UI_DIST;
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    // Keys are relative with forward slashes, such as "templates/components/app-modal.html", to
    // match the table's paths; directories are skipped.
    if (e.is_regular_file()) on_disk.insert(fs::relative(e.path(), dist).generic_string());
  }
  std::set<std::string> in_table;
  for (const auto& f : talvo::embedded::ui_assets()) {
    // A set would silently merge a repeated path, so the insert result is checked here.
    EXPECT_TRUE(in_table.insert(std::string(f.path)).second) << "duplicate " << f.path;
    EXPECT_EQ(f.bytes, read_all(dist / std::string(f.path))) << f.path;
  }
  // Catches built files absent from the table, which the loop above never visits, and empty
  // entries with no file on disk.
  EXPECT_EQ(in_table, on_disk);
}

TEST(UiAssetTable, PagesSitAtTheRootAndLookupsWork) {
  const auto& table = talvo::embedded::ui_assets();
  const auto* index = talvo::embedded::find(table, "index.html");
  // Fatal, because index is dereferenced next.
  ASSERT_NE(index, nullptr);
  EXPECT_NE(index->bytes.find("<title>Talvo Telemetry Pro</title>"), std::string_view::npos);
  EXPECT_EQ(index->bytes.find("%INLINE_SCRIPT_HASHES%"), std::string_view::npos);
  EXPECT_NE(talvo::embedded::find(table, "templates/components/app-modal.html"), nullptr);
  // Table paths carry no leading slash, and the lookup does not strip one.
  EXPECT_EQ(talvo::embedded::find(table, "/index.html"), nullptr);
  EXPECT_EQ(talvo::embedded::find(table, "js/main.js"), nullptr) << "sources are not embedded, only the bundle";
  if (fs::exists(fs::path(TALVO_SOURCE_DIR) / "ui" / "glance.html")) {
    EXPECT_NE(talvo::embedded::find(table, "glance.html"), nullptr);
  }
}

}  // namespace
