#include "host/headless/input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/fd.hpp"
#include "host/headless/output.hpp"
#include "host/serve/server.hpp"

namespace talvo::host::headless {
namespace {

// Stdin is read this much at a time (the largest pipe an unprivileged
// process may ask for by default).
constexpr std::size_t kInputChunkBytes = 1024 * 1024;
// How much of a refused line is kept to find its id.
constexpr std::size_t kRefusedLinePrefixBytes = 4096;

}  // namespace

bool read_input(std::stop_token stop, const InputLines& to) {
  common::Pipe wake;  // declared first: closed after the callback is gone
  (void)common::make_pipe(wake);
  std::stop_callback on_stop(stop, [&] {
    if (wake.write) (void)!::write(wake.write.get(), "x", 1);
  });
  // Without the pipe the reader falls back to looking at the request often.
  const int timeout_ms = wake.read ? -1 : 100;
  // A larger pipe takes a long line in fewer wake-ups of both ends, which
  // on a busy machine is most of its cost; not a pipe, or refused: as it is.
  (void)::fcntl(STDIN_FILENO, F_SETPIPE_SZ, static_cast<int>(kInputChunkBytes));
  // The line so far in the pieces it came in, joined once at its end: a
  // string grown read by read would copy a long line several times over.
  std::vector<std::string> parts;
  std::size_t line_size = 0;
  bool skipping = false;  // inside a refused line, up to its end
  auto take_line = [&] {
    std::string line;
    line.reserve(line_size);
    for (const auto& part : parts) line += part;
    parts.clear();
    line_size = 0;
    return line;
  };
  std::vector<char> buf(kInputChunkBytes);
  while (!stop.stop_requested()) {
    wait_for_output_room(stop);
    if (stop.stop_requested()) break;
    pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {wake.read.get(), POLLIN, 0}};
    int ready = ::poll(p, wake.read ? 2 : 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 || (p[0].revents == 0 && ready > 0)) continue;
    ssize_t n = ready < 0 ? -1 : ::read(STDIN_FILENO, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      auto nl = chunk.find('\n');
      std::string_view piece = chunk.substr(0, nl);
      if (!skipping && line_size + piece.size() > serve::kMaxMessageBytes) {
        std::string head;
        for (const auto& part : parts) head.append(part, 0, kRefusedLinePrefixBytes - head.size());
        head.append(piece.substr(0, kRefusedLinePrefixBytes - head.size()));
        parts.clear();
        line_size = 0;
        to.refused(head);
        skipping = true;
      } else if (!skipping && !piece.empty()) {
        parts.emplace_back(piece);
        line_size += piece.size();
      }
      if (nl == std::string_view::npos) break;
      chunk.remove_prefix(nl + 1);
      if (!skipping && line_size > 0) to.line(take_line());
      skipping = false;
    }
  }
  if (stop.stop_requested()) return false;
  if (!skipping && line_size > 0) to.line(take_line());
  return true;
}

}  // namespace talvo::host::headless
