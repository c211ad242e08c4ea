/*
 * Holds the registered commands against the list of front-end commands in both directions: nothing
 * registered without a row, no row left unregistered, with kind and argument keys equal. The
 * list's own size and unique names are checked first.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/command_rows.hpp"
#include "app/commands.hpp"
#include "common/dispatcher.hpp"

namespace talvo::app {
namespace {

using common::CommandKind;

// The process's table as the start-up step fills it.
const common::CommandTable& command_table() {
  // Runs on each call, and the last test calls once per row, so installing must be repeatable.
  install_commands();
  return common::command_table();
}

TEST(CommandTable, HasTheDocumentedShape) {
  const auto& rows = test::command_rows();
  EXPECT_EQ(rows.size(), 112u);
  std::size_t async = 0;
  std::set<std::string> names;
  for (const auto& r : rows) {
    async += r.async;
    EXPECT_TRUE(names.insert(r.name).second) << r.name;
  }
  // Each async row added 1, so the other 85 are not asynchronous.
  EXPECT_EQ(async, 27u);
}

TEST(CommandTable, EveryRegisteredCommandMatchesItsRow) {
  const auto& rows = test::command_rows();
  for (const auto& cmd : command_table().all()) {
    auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return cmd.name == r.name; });
    // Stops the test here, since the lines below read through the iterator.
    ASSERT_NE(it, rows.end()) << "registered but not a front-end command: " << cmd.name;
    EXPECT_EQ(cmd.kind == CommandKind::Async, it->async) << cmd.name;
    EXPECT_EQ(cmd.keys, it->keys) << cmd.name;
  }
}

// Every front-end command is registered; the failure lists those missing.
TEST(CommandTable, EveryRowIsRegistered) {
  std::vector<std::string> missing;
  for (const auto& r : test::command_rows())
    if (!command_table().find(r.name)) missing.push_back(r.name);
  if (!missing.empty()) {
    std::string list;
    for (const auto& m : missing) list += " " + m;
    ADD_FAILURE() << missing.size() << " commands not registered:" << list;
  }
}

}  // namespace
}  // namespace talvo::app
