#pragma once
// The report payloads of tests/fixtures/report, as the page sends them.
#include <gtest/gtest.h>

#include <string>

#include "common/json.hpp"
#include "reports/decode.hpp"
#include "support/test_support.hpp"

namespace talvo::reports::fixtures {

inline std::string path(const std::string& name) { return std::string(TALVO_FIXTURES_DIR) + "/report/" + name; }

// The fixture's JSON; a fixture that does not parse fails the case.
inline Json read(const std::string& name) {
  auto parsed = talvo::json::parse(test::read_file(path(name)));
  EXPECT_TRUE(parsed.ok()) << name;
  return parsed.ok() ? *parsed : Json();
}

// The fixture decoded; one that does not decode fails the case.
inline ReportPayload payload(const std::string& name) {
  auto decoded = decode_report_payload(read(name));
  EXPECT_TRUE(decoded.ok()) << name << ": " << (decoded.ok() ? "" : decoded.error());
  return decoded.ok() ? *decoded : ReportPayload{};
}

}  // namespace talvo::reports::fixtures
