#pragma once
// Plumbing the GPS readers share: an owned descriptor, connecting with a
// time-out, receive time-outs, and cutting a byte stream into lines.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/fd.hpp"
#include "common/result.hpp"
#include "common/text.hpp"

struct sockaddr;

namespace talvo::location {

using Fd = common::Fd;

// NMEA lines are at most 82 characters and gpsd reports a few hundred bytes;
// longer lines are noise and are dropped rather than buffered without end.
inline constexpr std::size_t kMaxLineBytes = 4096;
inline constexpr std::size_t kReadChunkBytes = 8192;

// A TCP connection to `addr` within `timeout`; the message is the system's.
Result<Fd> connect_with_timeout(const sockaddr* addr, unsigned addr_len, std::chrono::milliseconds timeout);
// SO_RCVTIMEO; the message is the system's.
Status set_receive_timeout(int fd, std::chrono::milliseconds timeout);
// Writes everything, retrying short and interrupted writes.
Status send_all(int fd, std::string_view bytes);

// "Invalid address: {}" parser texts for "a.b.c.d:port" and "[v6]:port".
struct ParsedAddress {
  unsigned char storage[128] = {};
  unsigned length = 0;
  const sockaddr* addr() const { return reinterpret_cast<const sockaddr*>(storage); }
};
Result<ParsedAddress> parse_socket_address(std::string_view text);

// The shared UTF-8 repair and check, for the readers' lines.

// One read attempt of a reader: bytes, a time-out (nothing arrived in the
// read time-out), or the end (end of stream or an error).
enum class ReadOutcome { Data, Timeout, End };
using ReadFn = std::function<ReadOutcome(std::string& out)>;

// NMEA sources end their lines with CR LF, LF, or some with CR alone;
// gpsd with LF.
inline constexpr std::string_view kLineEnds = "\r\n";
enum class LineEnd { Lf, CrOrLf };

// Lines out of a stream, line end included. An unfinished line is dropped
// at a time-out, as is a line longer than kMaxLineBytes. With CrOrLf a CR LF
// pair gives a line and an empty one.
class LineReader {
 public:
  explicit LineReader(ReadFn read, LineEnd ends = LineEnd::Lf) : read_(std::move(read)), ends_(ends) {}
  // A whole line (with its line feed), or the outcome that interrupted it.
  ReadOutcome next(std::string& line);

 private:
  ReadFn read_;
  LineEnd ends_;
  std::string pending_;
  bool discarding_ = false;  // inside an over-long line until its line feed
};

// recv() on a socket with SO_RCVTIMEO set.
ReadOutcome recv_some(int fd, std::string& out);
// poll() then read() on a descriptor (the serial device).
ReadOutcome read_some_with_poll(int fd, std::string& out, std::chrono::milliseconds timeout);

}  // namespace talvo::location
