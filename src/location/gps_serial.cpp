#include "location/gps_serial.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <system_error>

#include "common/paths.hpp"
#include "location/gps_internal.hpp"

namespace talvo::location {
namespace {

constexpr auto kSerialReadTimeout = std::chrono::seconds{1};
// Five silent seconds in a row, then the device list says whether the
// receiver is still plugged in.
constexpr int kTimeoutsBeforeUnplugCheck = 4;

std::mutex g_roots_mu;
SerialRoots g_roots;

std::optional<std::string> read_attr(const std::filesystem::path& p) {
  std::ifstream in(p);
  if (!in) return std::nullopt;
  std::string s;
  std::getline(in, s);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

std::optional<std::uint16_t> hex_id(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->size() > 4) return std::nullopt;
  unsigned v = 0;
  for (char c : *text) {
    int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
            : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
            : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                        : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return static_cast<std::uint16_t>(v);
}

// Name of the subsystem a sysfs device directory belongs to ("usb", "pci", ...).
std::string subsystem_of(const std::filesystem::path& dir) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(dir / "subsystem", ec);
  return ec ? std::string() : target.filename().string();
}

SerialPortEntry classify(const std::string& name, const std::filesystem::path& dev_path,
                         const std::filesystem::path& sys_root) {
  SerialPortEntry e{dev_path.string(), "Unknown", std::nullopt, std::nullopt};
  if (name.rfind("rfcomm", 0) == 0) {
    e.port_type = "Bluetooth";
    return e;
  }
  std::error_code ec;
  auto dir = std::filesystem::canonical(sys_root / "class" / "tty" / name / "device", ec);
  if (ec) return e;
  // Walk up from the tty's device towards the bus it hangs on: a USB device
  // carries its ids a level or two above the interface.
  for (auto p = dir; !p.empty() && p != p.parent_path() && p != sys_root; p = p.parent_path()) {
    const std::string sub = subsystem_of(p);
    if (std::filesystem::exists(p / "idVendor") && std::filesystem::exists(p / "idProduct")) {
      e.port_type = "USB";
      e.vendor_id = hex_id(read_attr(p / "idVendor"));
      e.product_id = hex_id(read_attr(p / "idProduct"));
      if (!e.vendor_id || !e.product_id) e.vendor_id = e.product_id = std::nullopt;
      if (e.vendor_id) return e;
      e.port_type = "Unknown";
    }
    if (sub == "pci") {
      e.port_type = "PCI";
      return e;
    }
    if (sub == "bluetooth") {
      e.port_type = "Bluetooth";
      return e;
    }
  }
  return e;
}

// A ttyS node exists for every possible 8250 slot; only a port whose
// type is known has a UART behind it.
bool real_builtin_port(const std::string& name, const std::filesystem::path& sys_root) {
  std::error_code ec;
  if (!std::filesystem::exists(sys_root / "class" / "tty" / name / "device", ec)) return false;
  auto type = read_attr(sys_root / "class" / "tty" / name / "type");
  return type && !type->empty() && *type != "0";
}

bool serial_name(const std::string& n) {
  return n.rfind("ttyUSB", 0) == 0 || n.rfind("ttyACM", 0) == 0 || n.rfind("rfcomm", 0) == 0 ||
         n.rfind("ttyS", 0) == 0 || n.rfind("ttyAMA", 0) == 0;
}

// The device node a path finally names; empty when it cannot be resolved.
std::string real_device(const std::string& path) {
  std::error_code ec;
  auto real = std::filesystem::canonical(path, ec);
  return ec ? std::string() : real.string();
}

speed_t baud_constant(std::uint32_t baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 921600:
      return B921600;
    default:
      return B0;
  }
}

// A receiver opened through a by-id link is watched by the device behind it,
// which is what the list shows.
bool still_listed(const std::string& device) {
  auto ports = list_serial_ports();
  if (!ports) return false;
  return std::any_of(ports->begin(), ports->end(),
                     [&](const SerialPortEntry& e) { return e.name == device || real_device(e.name) == device; });
}

void serial_nmea_reader(std::stop_token stop, Fd fd, ActiveFlag flag, std::string device) {
  NmeaReaderState state{"serial", true, {}, {}, {}, {}};
  LineReader lines([&](std::string& out) { return read_some_with_poll(fd.get(), out, kSerialReadTimeout); },
                   LineEnd::CrOrLf);
  std::string line;
  int silent = 0;
  while (!stop.stop_requested()) {
    ReadOutcome r = lines.next(line);
    if (r == ReadOutcome::End) break;
    if (r == ReadOutcome::Timeout) {
      flush_fix(state.fixes, Pacer::Clock::now());
      if (silent < kTimeoutsBeforeUnplugCheck) {
        ++silent;
        continue;
      }
      if (!still_listed(device)) break;
      silent = 0;
      continue;
    }
    silent = 0;
    const std::string text = common::utf8_lossy(line);
    if (auto sentence = sentence_in_line(text)) handle_nmea_sentence(state, std::string(*sentence));
  }
  fd.reset();
  end_reader(nmea_registry(), flag, stop, "serial");
}

}  // namespace

OJson serial_ports_json(const std::vector<SerialPortEntry>& ports) {
  OJson arr = OJson::array();
  for (const auto& p : ports) {
    OJson j = OJson::object();
    j["name"] = p.name;
    j["port_type"] = p.port_type;
    j["vendor_id"] = json::opt<OJson>(p.vendor_id);
    j["product_id"] = json::opt<OJson>(p.product_id);
    arr.push_back(std::move(j));
  }
  return arr;
}

void set_serial_roots(SerialRoots roots) {
  std::lock_guard lock(g_roots_mu);
  g_roots = std::move(roots);
}

SerialRoots serial_roots() {
  std::lock_guard lock(g_roots_mu);
  return g_roots;
}

Result<std::vector<SerialPortEntry>> list_serial_ports() {
  const SerialRoots roots = serial_roots();
  std::error_code ec;
  std::filesystem::directory_iterator it(roots.dev, ec);
  if (ec) return fail("Failed to list serial ports: " + ec.message());
  std::vector<SerialPortEntry> out;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!serial_name(name)) continue;
    if (name.find("Bluetooth") != std::string::npos || name.find("debug-console") != std::string::npos) continue;
    if (name.rfind("ttyS", 0) == 0 && !real_builtin_port(name, roots.sys)) continue;
    if (name.rfind("ttyAMA", 0) == 0 && !std::filesystem::exists(roots.sys / "class" / "tty" / name / "device", ec))
      continue;
    out.push_back(classify(name, entry.path(), roots.sys));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

Result<Fd> open_serial_port(const std::string& path, std::uint32_t baud_rate) {
  const speed_t speed = baud_constant(baud_rate);
  if (speed == B0) return fail("Unsupported baud rate: " + std::to_string(baud_rate));
  Fd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  // EBUSY is another program's TIOCEXCL.
  if (!fd && errno == EBUSY) return fail("Unable to acquire exclusive lock on serial port");
  if (!fd) return fail(common::os_error_text(errno));
  // flock keeps out other programs that lock the port the same way;
  // TIOCEXCL keeps out every other plain open.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return fail("Unable to acquire exclusive lock on serial port");
  if (::ioctl(fd.get(), TIOCEXCL) != 0 && errno != ENOTTY) return fail(common::os_error_text(errno));
  termios tio{};
  if (::tcgetattr(fd.get(), &tio) != 0) return fail(common::os_error_text(errno));
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 || ::tcsetattr(fd.get(), TCSANOW, &tio) != 0)
    return fail(common::os_error_text(errno));
  ::tcflush(fd.get(), TCIOFLUSH);
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(common::os_error_text(errno));
  return fd;
}

Result<std::string> listed_serial_device(const std::string& path) {
  // The system call would stop at the NUL and open another path than the one named.
  if (path.find('\0') != std::string::npos) return fail("the port name contains a NUL byte");
  const std::string device = real_device(path);
  if (device.empty()) return fail(common::os_error_text(ENOENT));
  auto ports = list_serial_ports();
  if (!ports) return fail(ports.error());
  for (const auto& e : *ports) {
    if (e.name == path || real_device(e.name) == device) return device;
  }
  // Anything else (a terminal, a pseudo-terminal, a file) would be switched
  // to raw mode and taken from whoever holds it.
  return fail("not a serial port of this machine: " + path);
}

Status start_serial_reader(const std::string& path, std::uint32_t baud_rate) {
  stop_registry_reader(nmea_registry());
  auto device = listed_serial_device(path);
  if (!device) return fail(serial_open_error(device.error()));
  // The resolved device, so a link switched after the check opens nothing else.
  auto fd = open_serial_port(*device, baud_rate);
  if (!fd) return fail(serial_open_error(fd.error()));
  ActiveFlag flag = register_reader(nmea_registry());
  auto owned = std::make_shared<Fd>(std::move(*fd));
  if (!spawn_reader_thread(nmea_registry(), [owned, flag, device = *device](std::stop_token stop) {
        serial_nmea_reader(stop, std::move(*owned), flag, device);
      })) {
    unregister_reader(nmea_registry(), flag);
    return fail(serial_open_error("could not start the reader thread"));
  }
  return {};
}

}  // namespace talvo::location
