// The gpsd source: one TCP connection that asks the daemon for JSON reports
// and turns each TPV report into a fix.
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "common/paths.hpp"
#include "location/gps_internal.hpp"
#include "location/gps_io.hpp"

namespace talvo::location {
namespace {

constexpr auto kGpsdConnectTimeout = std::chrono::seconds{5};
// The reader looks at its stop token only between reads, so this bounds how long a stop waits on a
// silent daemon.
constexpr auto kGpsdReadTimeout = std::chrono::seconds{2};
constexpr std::string_view kWatchCommand = "?WATCH={\"enable\":true,\"json\":true}\n";

struct AddrInfoDeleter {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

// Owns the descriptor for the life of the thread: `lines` reads through a reference to `fd`, so it
// must stay open until the loop ends.
void gpsd_reader(std::stop_token stop, Fd fd, ActiveFlag flag) {
  LineReader lines([&](std::string& out) { return recv_some(fd.get(), out); });
  FixPacer fixes;
  std::string line;
  for (;;) {
    ReadOutcome r = lines.next(line);
    // Checked before the outcome is used, so a line that arrives after the stop request is not
    // published.
    if (stop.stop_requested()) break;
    if (r == ReadOutcome::Timeout) {
      flush_fix(fixes, Pacer::Clock::now());
      continue;
    }
    // Invalid UTF-8 ends the connection just as a closed stream does; the serial reader repairs
    // such lines instead.
    if (r == ReadOutcome::End || !common::utf8_valid(line)) break;
    std::string_view text = line;
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    auto b = text.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string_view::npos) continue;
    text = text.substr(b, text.find_last_not_of(" \t\r\n\v\f") - b + 1);
    if (auto fix = parse_gpsd_report(text)) offer_fix(fixes, std::move(*fix), Pacer::Clock::now());
  }
  // Closed before the registry entry goes, so a reader no longer registered holds no socket.
  fd.reset();
  end_reader(gpsd_registry(), flag, stop, "gpsd");
}

}  // namespace

// The old reader is stopped first, so a failure further down leaves no gpsd reader running.
Status start_gpsd(const std::string& host, std::uint16_t port) {
  stop_registry_reader(gpsd_registry());

  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string h = host;
  // "[::1]" as the host names the IPv6 literal.
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(h.c_str(), service.c_str(), &hints, &found);
  if (rc != 0 || !found) return fail(std::string("Invalid address: ") + (rc ? ::gai_strerror(rc) : "no address found"));
  // `found->ai_addr` points into this list, which therefore has to outlive the connect below.
  std::unique_ptr<addrinfo, AddrInfoDeleter> owned(found);

  auto fd = connect_with_timeout(found->ai_addr, found->ai_addrlen, kGpsdConnectTimeout);
  if (!fd) return fail("Failed to connect to gpsd: " + fd.error());
  if (auto st = set_receive_timeout(fd->get(), kGpsdReadTimeout); !st) return fail(timeout_error(st.error()));
  if (auto st = send_all(fd->get(), kWatchCommand); !st) return fail("Failed to send WATCH command: " + st.error());

  // Registered before the thread exists, so a reader that ends at once still finds its own entry
  // to remove; a refused thread undoes it below.
  ActiveFlag flag = register_reader(gpsd_registry());
  // std::function needs a copyable callable, so the descriptor travels in a shared_ptr and is
  // moved out once the thread runs.
  auto socket = std::make_shared<Fd>(std::move(*fd));
  if (!spawn_reader_thread(gpsd_registry(),
                           [socket, flag](std::stop_token stop) { gpsd_reader(stop, std::move(*socket), flag); })) {
    unregister_reader(gpsd_registry(), flag);
    return fail("Failed to connect to gpsd: could not start the reader thread");
  }
  return {};
}

}  // namespace talvo::location
