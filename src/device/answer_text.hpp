#pragma once
// The answer text of a decoded message, written in one pass: the same bytes
// as the protocol library's JSON printer gives with the answer options
// (compact, camelCase names, defaults of fields without presence written).
#include <optional>
#include <string>

#include <google/protobuf/message.h>

namespace talvo::device {

// nullopt for a message this writer leaves to the general printer: one that
// holds a well-known type, or a string that is not valid UTF-8.
std::optional<std::string> write_answer_text(const google::protobuf::Message& message);

// The digits of a finite number as the answer text writes it, into `buf`
// (kRealChars long); the end of what was written.
inline constexpr int kRealChars = 48;
char* write_answer_real(float v, char* buf);
char* write_answer_real(double v, char* buf);

}  // namespace talvo::device
