#pragma once
// Strict decoding of the report's records from the command's JSON values.
// A record is an object (keys matched byte for byte, unknown keys ignored)
// or an array of exactly its field count in declaration order. Present keys
// are read in ascending byte order and the first fault wins; missing
// required fields are named afterwards, in declaration order. Texts are
// strings only, flags booleans only; nothing is converted or defaulted.
//
// The messages are the JSON reader's own: "missing field `hasPing`",
// "invalid type: integer `187`, expected a string", "invalid length 33,
// expected struct ReportPayload with 34 elements".
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"
#include "reports/records.hpp"

namespace talvo::reports {

// The decoder's message on failure, nullopt on success. Found by the
// dispatcher's argument getters through ADL.
std::optional<std::string> decode_value(const Json& v, ReportPayload& out);
std::optional<std::string> decode_value(const Json& v, ReportImages& out);

Result<ReportPayload> decode_report_payload(const Json& v);
Result<ReportImages> decode_report_images(const Json& v);

}  // namespace talvo::reports
