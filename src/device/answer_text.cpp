// The answer text written straight from the decoded message. The general
// printer of the protocol library serializes the message again, walks the
// bytes against a type description it rebuilds and keeps a tree of every
// default value: several hundred microseconds for a status answer that is
// sent to the page every second, and tens of milliseconds for an
// obstruction map. This writer gives the same bytes in one pass over the
// message. What it does not know how to write the same way (well-known
// types, a string that is not valid UTF-8) it leaves to the general printer.
#include "device/answer_text.hpp"

#include <cfloat>
#include <charconv>
#include <cmath>

#include "common/base64.hpp"
#include "common/text.hpp"

namespace talvo::device {
namespace {

namespace pb = google::protobuf;

// The shortest of `digits` and `digits_max` significant digits that reads
// back as the same value, in the form of printf's %g.
template <class T>
char* real_digits(T v, char* buf, int digits, int digits_max) {
  char* end = std::to_chars(buf, buf + kRealChars, v, std::chars_format::general, digits).ptr;
  T back{};
  // A subnormal float counts as not read back (its reading underflows),
  // as it does for the general printer.
  const bool subnormal = std::is_same_v<T, float> && std::fpclassify(v) == FP_SUBNORMAL;
  if (subnormal || std::from_chars(buf, end, back).ec != std::errc{} || back != v)
    end = std::to_chars(buf, buf + kRealChars, v, std::chars_format::general, digits_max).ptr;
  return end;
}

constexpr int kMaxDepth = 100;

void append_hex4(std::string& out, unsigned v) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xF]);
}

// Code points written as \u escapes besides the C0 controls: the ones that
// are invisible or change the direction of text, so that an answer shown or
// embedded somewhere cannot hide what it holds.
bool escaped_code_point(std::uint32_t cp) {
  return (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x600 && cp <= 0x603) || cp == 0x6DD || cp == 0x70F ||
         cp == 0x17B4 || cp == 0x17B5 || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x206A && cp <= 0x206F) || cp == 0xFEFF ||
         (cp >= 0xFFF9 && cp <= 0xFFFB) || (cp >= 0x1D173 && cp <= 0x1D17A) || cp == 0xE0001 ||
         (cp >= 0xE0020 && cp <= 0xE007F);
}

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  bool message(const pb::Message& m, int depth) {
    const pb::Descriptor* d = m.GetDescriptor();
    // The general printer gives these their own forms (a time as text, a
    // wrapper as its bare value...).
    if (depth > kMaxDepth || d->file()->package() == "google.protobuf") return false;
    const pb::Reflection* r = m.GetReflection();
    out_.push_back('{');
    bool first = true;
    for (int i = 0; i < d->field_count(); ++i) {
      const pb::FieldDescriptor* f = d->field(i);
      if (!f->is_repeated() && f->has_presence() && !r->HasField(m, f)) continue;
      if (!first) out_.push_back(',');
      first = false;
      out_.push_back('"');
      out_ += f->json_name();
      out_ += "\":";
      if (!f->is_repeated()) {
        if (!value(m, *r, f, -1, depth)) return false;
        continue;
      }
      const int n = r->FieldSize(m, f);
      if (f->is_map()) {
        if (!map(m, *r, f, n, depth)) return false;
        continue;
      }
      out_.push_back('[');
      for (int k = 0; k < n; ++k) {
        if (k) out_.push_back(',');
        if (!value(m, *r, f, k, depth)) return false;
      }
      out_.push_back(']');
    }
    out_.push_back('}');
    return true;
  }

 private:
  bool map(const pb::Message& m, const pb::Reflection& r, const pb::FieldDescriptor* f, int n, int depth) {
    const pb::FieldDescriptor* key = f->message_type()->map_key();
    const pb::FieldDescriptor* val = f->message_type()->map_value();
    out_.push_back('{');
    for (int k = 0; k < n; ++k) {
      if (k) out_.push_back(',');
      const pb::Message& entry = r.GetRepeatedMessage(m, f, k);
      const pb::Reflection& er = *entry.GetReflection();
      // Keys are always text: a number or a truth value in quotes.
      if (key->cpp_type() == pb::FieldDescriptor::CPPTYPE_STRING) {
        if (!text(er.GetString(entry, key))) return false;
      } else {
        out_.push_back('"');
        if (key->cpp_type() == pb::FieldDescriptor::CPPTYPE_BOOL)
          out_ += er.GetBool(entry, key) ? "true" : "false";
        else
          integer(entry, er, key, -1);
        out_.push_back('"');
      }
      out_.push_back(':');
      if (!value(entry, er, val, -1, depth + 1)) return false;
    }
    out_.push_back('}');
    return true;
  }

  template <class T>
  void number(T v) {
    char buf[32];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  }

  // 32-bit integers as numbers, 64-bit ones as text (JSON readers hold
  // numbers as doubles); the quotes are the caller's for 64-bit.
  void integer(const pb::Message& m, const pb::Reflection& r, const pb::FieldDescriptor* f, int index) {
    const bool rep = index >= 0;
    switch (f->cpp_type()) {
      case pb::FieldDescriptor::CPPTYPE_INT32:
        return number(rep ? r.GetRepeatedInt32(m, f, index) : r.GetInt32(m, f));
      case pb::FieldDescriptor::CPPTYPE_UINT32:
        return number(rep ? r.GetRepeatedUInt32(m, f, index) : r.GetUInt32(m, f));
      case pb::FieldDescriptor::CPPTYPE_INT64:
        return number(rep ? r.GetRepeatedInt64(m, f, index) : r.GetInt64(m, f));
      default:
        return number(rep ? r.GetRepeatedUInt64(m, f, index) : r.GetUInt64(m, f));
    }
  }

  template <class T>
  void real(T v) {
    if (std::isnan(v)) {
      out_ += "\"NaN\"";
      return;
    }
    if (std::isinf(v)) {
      out_ += v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
      return;
    }
    char buf[kRealChars];
    out_.append(buf, write_answer_real(v, buf));
  }

  bool text(std::string_view s) {
    out_.push_back('"');
    std::size_t plain = 0;  // start of the run not yet copied
    for (std::size_t i = 0; i < s.size();) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '<' && c != '>') {
        ++i;
        continue;
      }
      if (c < 0x80) {
        out_.append(s.substr(plain, i - plain));
        switch (c) {
          case '"':
            out_ += "\\\"";
            break;
          case '\\':
            out_ += "\\\\";
            break;
          case '\b':
            out_ += "\\b";
            break;
          case '\f':
            out_ += "\\f";
            break;
          case '\n':
            out_ += "\\n";
            break;
          case '\r':
            out_ += "\\r";
            break;
          case '\t':
            out_ += "\\t";
            break;
          default:
            append_hex4(out_, c);
        }
        plain = ++i;
        continue;
      }
      const common::Utf8Char ch = common::utf8_char_at(s, i);
      // The general printer drops what is not UTF-8: leave it that case.
      if (!ch.valid) return false;
      const std::uint32_t cp = ch.code_point;
      const std::size_t n = ch.length;
      if (escaped_code_point(cp)) {
        out_.append(s.substr(plain, i - plain));
        if (cp >= 0x10000) {
          append_hex4(out_, 0xD800 + ((cp - 0x10000) >> 10));
          append_hex4(out_, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
          append_hex4(out_, cp);
        }
        plain = i + n;
      }
      i += n;
    }
    out_.append(s.substr(plain));
    out_.push_back('"');
    return true;
  }

  bool value(const pb::Message& m, const pb::Reflection& r, const pb::FieldDescriptor* f, int index, int depth) {
    const bool rep = index >= 0;
    switch (f->cpp_type()) {
      case pb::FieldDescriptor::CPPTYPE_INT32:
      case pb::FieldDescriptor::CPPTYPE_UINT32:
        integer(m, r, f, index);
        return true;
      case pb::FieldDescriptor::CPPTYPE_INT64:
      case pb::FieldDescriptor::CPPTYPE_UINT64:
        out_.push_back('"');
        integer(m, r, f, index);
        out_.push_back('"');
        return true;
      case pb::FieldDescriptor::CPPTYPE_FLOAT:
        real(rep ? r.GetRepeatedFloat(m, f, index) : r.GetFloat(m, f));
        return true;
      case pb::FieldDescriptor::CPPTYPE_DOUBLE:
        real(rep ? r.GetRepeatedDouble(m, f, index) : r.GetDouble(m, f));
        return true;
      case pb::FieldDescriptor::CPPTYPE_BOOL:
        out_ += (rep ? r.GetRepeatedBool(m, f, index) : r.GetBool(m, f)) ? "true" : "false";
        return true;
      case pb::FieldDescriptor::CPPTYPE_ENUM: {
        const pb::EnumDescriptor* type = f->enum_type();
        if (type->file()->package() == "google.protobuf") return false;
        const int n = rep ? r.GetRepeatedEnumValue(m, f, index) : r.GetEnumValue(m, f);
        if (const auto* v = type->FindValueByNumber(n)) return text(v->name());
        number(n);
        return true;
      }
      case pb::FieldDescriptor::CPPTYPE_STRING: {
        std::string scratch;
        const std::string& v =
            rep ? r.GetRepeatedStringReference(m, f, index, &scratch) : r.GetStringReference(m, f, &scratch);
        if (f->type() == pb::FieldDescriptor::TYPE_BYTES) {
          out_.push_back('"');
          out_ += common::base64_encode(v);
          out_.push_back('"');
          return true;
        }
        return text(v);
      }
      case pb::FieldDescriptor::CPPTYPE_MESSAGE:
        return message(rep ? r.GetRepeatedMessage(m, f, index) : r.GetMessage(m, f), depth + 1);
    }
    return false;
  }

  std::string& out_;
};

}  // namespace

std::optional<std::string> write_answer_text(const pb::Message& message) {
  std::string out;
  out.reserve(4096);
  if (!Writer(out).message(message, 0)) return std::nullopt;
  return out;
}

char* write_answer_real(float v, char* buf) { return real_digits(v, buf, FLT_DIG, FLT_DIG + 3); }
char* write_answer_real(double v, char* buf) { return real_digits(v, buf, DBL_DIG, DBL_DIG + 2); }

}  // namespace talvo::device
