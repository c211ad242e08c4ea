/*
 * Opens sockets under a time limit and turns raw descriptors into whole lines for the GPS readers.
 * A starter connects, sets the receive time-out and sends its request; the reader thread then
 * calls LineReader::next, which pulls chunks through recv_some or read_some_with_poll until a line
 * end shows up. Set-up failures come back as text, while a failed read is just End, with no reason
 * attached. The only state kept between calls is the LineReader's unfinished bytes and its
 * discarding flag.
 */
#include "location/gps_io.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "common/paths.hpp"

namespace talvo::location {

Result<Fd> connect_with_timeout(const sockaddr* addr, unsigned addr_len, std::chrono::milliseconds timeout) {
  // Non-blocking, because a blocking connect would wait for the system's own limit instead of
  // `timeout`.
  Fd fd(::socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fail(common::os_error_text(errno));
  if (::connect(fd.get(), addr, addr_len) != 0) {
    if (errno != EINPROGRESS) return fail(common::os_error_text(errno));
    pollfd p{fd.get(), POLLOUT, 0};
    // A fixed deadline keeps signals from stretching the wait: interrupted after 3 of 5 seconds,
    // the next poll gets about 2.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // A negative time-out would make poll wait forever, so a spent deadline has to end here.
      if (left.count() <= 0) return fail("connection timed out");
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return fail(common::os_error_text(errno));
      if (r == 0) return fail("connection timed out");
      break;
    }
    // Writable only means that the attempt is over; SO_ERROR tells whether it succeeded or, say,
    // was refused.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fail(common::os_error_text(errno));
    if (err != 0) return fail(common::os_error_text(err));
  }
  // Back to blocking, or SO_RCVTIMEO would have no effect and every read without data would return
  // Timeout at once.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(common::os_error_text(errno));
  return fd;
}

Status set_receive_timeout(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  // Split because tv_usec must stay below one million: 2500 ms becomes 2 s and 500000 us. A zero
  // time-out means waiting without limit.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return fail(common::os_error_text(errno));
  return {};
}

Status send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE, which
    // by default ends the process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(common::os_error_text(errno));
    if (n == 0) return fail("connection closed");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Takes numeric addresses only and looks up no names.
Result<ParsedAddress> parse_socket_address(std::string_view text) {
  const Error invalid = fail("invalid socket address syntax");
  ParsedAddress out;
  std::string host;
  std::string_view port_text;
  bool v6 = false;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    // For "[::1]:2947" `close` is 4, so the host is the 3 characters from 1 and the port starts at
    // 6.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return invalid;
    host = std::string(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
    v6 = true;
  } else {
    // The last colon splits, so an unbracketed "::1:2947" gives the host "::1", which the IPv4
    // parse below refuses.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return invalid;
    host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
  }
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars stops at the first non-digit, so "80x" is caught by the `end` test; 65536 fits an
  // unsigned and needs the range test.
  if (port_text.empty() || ec != std::errc{} || end != port_text.data() + port_text.size() || port > 65535)
    return invalid;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET6, host.c_str(), &a.sin6_addr) != 1) return invalid;
    std::memcpy(out.storage, &a, sizeof a);
    out.length = sizeof a;
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return invalid;
    std::memcpy(out.storage, &a, sizeof a);
    out.length = sizeof a;
  }
  return out;
}

// One chunk can hold several lines; they stay in `pending_` and are handed out one per call before
// anything more is read.
ReadOutcome LineReader::next(std::string& line) {
  for (;;) {
    auto lf = ends_ == LineEnd::CrOrLf ? pending_.find_first_of(kLineEnds) : pending_.find('\n');
    if (lf != std::string::npos) {
      // This line end closes the over-long line, so its tail is thrown away and the search goes on
      // behind it.
      if (discarding_) {
        discarding_ = false;
        pending_.erase(0, lf + 1);
        continue;
      }
      line = pending_.substr(0, lf + 1);
      pending_.erase(0, lf + 1);
      return ReadOutcome::Data;
    }
    // Checked before each read, so with chunks of at most 8192 bytes `pending_` never exceeds 4096
    // + 8192 = 12288.
    if (pending_.size() > kMaxLineBytes) {
      pending_.clear();
      discarding_ = true;
    }
    std::string chunk;
    ReadOutcome r = read_(chunk);
    if (r == ReadOutcome::Timeout) {
      // A line cut by a silence is not finished by what comes after it.
      pending_.clear();
      discarding_ = false;
      return r;
    }
    // Bytes without a line end are not handed out when the stream ends.
    if (r == ReadOutcome::End) return r;
    pending_ += chunk;
  }
}

// One read of a socket or a device; read() on a socket is recv() without flags.
ReadOutcome recv_some(int fd, std::string& out) {
  char buf[kReadChunkBytes];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.assign(buf, static_cast<std::size_t>(n));
      return ReadOutcome::Data;
    }
    if (n == 0) return ReadOutcome::End;
    if (errno == EINTR) continue;
    // An expired SO_RCVTIMEO shows up as EAGAIN; the remaining errors count as the end of the
    // source.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadOutcome::Timeout;
    return ReadOutcome::End;
  }
}

ReadOutcome read_some_with_poll(int fd, std::string& out, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return ReadOutcome::End;
    if (r == 0) return ReadOutcome::Timeout;
    // poll also returns for a hang-up or an error; the read then finds out which and reports End.
    return recv_some(fd, out);
  }
}

}  // namespace talvo::location
