#include "nettools/commands.hpp"

#include <cstdint>
#include <string>

#include "common/workers.hpp"
#include "nettools/iperf.hpp"
#include "nettools/network_tools.hpp"
#include "nettools/ping.hpp"
#include "nettools/public_ip.hpp"
#include "nettools/traceroute.hpp"

namespace talvo::nettools {

void register_commands(common::CommandTable& t) {
  using common::Answer;
  using common::Args;

  t.add_async("native_ping", {"address"}, [](const Args& a) {
    std::string address;
    if (auto bad = a.req("address", address)) return *bad;
    return Answer::success(json::dump(to_json(run_ping(address))));
  });

  t.add_async("native_ping_multi", {"address", "count"}, [](const Args& a) {
    std::string address;
    std::uint32_t count = 0;
    if (auto bad = a.req("address", address)) return *bad;
    if (auto bad = a.req("count", count)) return *bad;
    return Answer::success(json::dump(to_json(run_ping_multi(address, count))));
  });

  t.add_async("traceroute_host", {"address"}, [](const Args& a) {
    std::string address;
    if (auto bad = a.req("address", address)) return *bad;
    return Answer::from(traceroute_host(address));
  });

  t.add_async("run_iperf", {"server", "port", "duration", "direction"}, [](const Args& a) {
    std::string server, direction;
    std::uint16_t port = 0;
    std::uint32_t duration = 0;
    if (auto bad = a.req("server", server)) return *bad;
    if (auto bad = a.req("port", port)) return *bad;
    if (auto bad = a.req("duration", duration)) return *bad;
    if (auto bad = a.req("direction", direction)) return *bad;
    return Answer::success(json::dump(to_json(run_iperf(server, port, duration, direction))));
  });

  t.add_async("dns_lookup", {"hostname", "recordType", "server"}, [](const Args& a) {
    std::string hostname, record_type, server;
    if (auto bad = a.req("hostname", hostname)) return *bad;
    if (auto bad = a.req("recordType", record_type)) return *bad;
    if (auto bad = a.req("server", server)) return *bad;
    return Answer::success(json::dump(to_json(dns_lookup(hostname, record_type, server))));
  });

  t.add_sync("check_route", {"address"}, [](const Args& a) {
    std::string address;
    if (auto bad = a.req("address", address)) return *bad;
    return Answer::success(json::dump(to_json(check_route(address))));
  });

  t.add_sync("list_network_interfaces", {}, [](const Args&) {
    return Answer::success(json::dump(to_json(list_network_interfaces())));
  });

  // The connect may wait up to its time-out: it holds a blocking thread, not
  // a command worker.
  t.add_async_deferred("check_port", {"host", "port", "timeoutMs"}, [](const Args& a, common::Responder respond) {
    std::string host;
    std::uint16_t port = 0;
    std::uint32_t timeout_ms = 0;
    if (auto bad = a.req("host", host)) return respond(*bad);
    if (auto bad = a.req("port", port)) return respond(*bad);
    if (auto bad = a.req("timeoutMs", timeout_ms)) return respond(*bad);
    common::spawn_blocking([respond = std::move(respond), host, port, timeout_ms] {
      respond(Answer::success(json::dump(to_json(check_port(host, port, timeout_ms)))));
    });
  });

  t.add_async("fetch_public_ip", {}, [](const Args&) {
    auto info = lookup_public_ip();
    if (!info) return Answer::failure(info.error());
    return Answer::success(json::dump(to_json(*info)));
  });

  t.add_sync("save_ping_targets", {"data"}, [](const Args& a) {
    std::string data;
    if (auto bad = a.req("data", data)) return *bad;
    return Answer::from(save_ping_targets(data));
  });

  t.add_sync("load_ping_targets", {}, [](const Args&) { return Answer::from(load_ping_targets()); });
}

}  // namespace talvo::nettools
