#pragma once
// Fake system programs for the network tools' tests: small shell scripts in
// a private folder that becomes the whole PATH for the scope, so every
// wording and failure of ping, traceroute, dig or iperf3 can be staged
// without sending a packet.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace talvo::nettools::test {

class FakeBin {
 public:
  // `extra_path` is appended to PATH (e.g. "/usr/bin" to let a test reach
  // real programs beside the fakes); empty means fakes only.
  explicit FakeBin(const std::string& extra_path = "")
      : path_env_("PATH", dir_.path().string() + (extra_path.empty() ? "" : ":" + extra_path)) {}

  // A program that records its arguments (one per line) and then runs `body`.
  void add(const std::string& name, const std::string& body) {
    auto p = dir_ / name;
    std::ofstream f(p);
    f << "#!/bin/sh\n"
      << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (dir_ / (name + ".args")).string() << "'\n"
      << body << "\n";
    f.close();
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  }

  // A program whose stdout is the fixture file `file`, with an exit code.
  void add_printing(const std::string& name, const std::filesystem::path& file, int code = 0) {
    add(name, "/bin/cat '" + file.string() + "'\nexit " + std::to_string(code));
  }

  bool ran(const std::string& name) const { return std::filesystem::exists(dir_ / (name + ".args")); }

  std::vector<std::string> args_of(const std::string& name) const {
    std::vector<std::string> out;
    std::ifstream f(dir_ / (name + ".args"));
    for (std::string line; std::getline(f, line);) out.push_back(line);
    return out;
  }

  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  talvo::test::TempDir dir_;
  talvo::test::ScopedEnv path_env_;
};

inline std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(TALVO_FIXTURES_DIR) / "nettools" / name;
}

}  // namespace talvo::nettools::test
