#pragma once
// Serial GPS receivers: the port list and the exclusive, raw 8N1 opening.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "location/gps_io.hpp"

namespace talvo::location {

struct SerialPortEntry {
  std::string name;       // device path
  std::string port_type;  // "USB", "PCI", "Bluetooth" or "Unknown"
  std::optional<std::uint16_t> vendor_id;
  std::optional<std::uint16_t> product_id;
};
OJson serial_ports_json(const std::vector<SerialPortEntry>& ports);

// Where devices and their sysfs descriptions are looked for (tests build
// small trees of their own).
struct SerialRoots {
  std::filesystem::path dev = "/dev";
  std::filesystem::path sys = "/sys";
};
void set_serial_roots(SerialRoots roots);
SerialRoots serial_roots();

// USB adapters (ttyUSB, ttyACM), Bluetooth links (rfcomm) and the ttyS ports
// that have hardware behind them, sorted by path.
Result<std::vector<SerialPortEntry>> list_serial_ports();

// The device behind `path` when it is one of the listed ports or a link to
// one (a /dev/serial/by-id name); the refusal otherwise, and for a NUL byte.
Result<std::string> listed_serial_device(const std::string& path);

// Opens `path` raw at `baud_rate`, 8N1, no flow control, modem lines ignored,
// queues flushed, held exclusively. "Unable to acquire exclusive lock on
// serial port" when another program holds it.
Result<Fd> open_serial_port(const std::string& path, std::uint32_t baud_rate);

}  // namespace talvo::location
