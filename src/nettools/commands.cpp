/*
 * Connects front-end command names to the network tools. Each entry gives the name, the parameters
 * to be read from the request and a lambda that receives them in the same order, calls one tool
 * and wraps what it returns in an Answer. The add function chosen decides how the handler is run
 * and how it answers. Tools that report trouble inside their own result are sent as a success with
 * that result as JSON, while those that return an error pass it on as a failed answer.
 */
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

  t.add_async("native_ping", common::params(common::req<std::string>("address")),
              [](std::string address) { return Answer::success(json::dump(to_json(run_ping(address)))); });

  t.add_async("native_ping_multi",
              common::params(common::req<std::string>("address"), common::req<std::uint32_t>("count")),
              [](std::string address, std::uint32_t count) {
                return Answer::success(json::dump(to_json(run_ping_multi(address, count))));
              });

  t.add_async("traceroute_host", common::params(common::req<std::string>("address")),
              [](std::string address) { return Answer::from(traceroute_host(address)); });

  // The names in quotes are what the front end sends. Values reach the lambda by position, so
  // swapping server and direction, both texts, would still compile. A failed test is a successful
  // answer here, with the reason in its "error" member.
  t.add_async("run_iperf",
              common::params(common::req<std::string>("server"), common::req<std::uint16_t>("port"),
                             common::req<std::uint32_t>("duration"), common::req<std::string>("direction")),
              [](std::string server, std::uint16_t port, std::uint32_t duration, std::string direction) {
                return Answer::success(json::dump(to_json(run_iperf(server, port, duration, direction))));
              });

  t.add_async("dns_lookup",
              common::params(common::req<std::string>("hostname"), common::req<std::string>("recordType"),
                             common::req<std::string>("server")),
              [](std::string hostname, std::string record_type, std::string server) {
                return Answer::success(json::dump(to_json(dns_lookup(hostname, record_type, server))));
              });

  t.add_sync("check_route", common::params(common::req<std::string>("address")),
             [](std::string address) { return Answer::success(json::dump(to_json(check_route(address)))); });

  t.add_sync("list_network_interfaces", common::params(),
             []() { return Answer::success(json::dump(to_json(list_network_interfaces()))); });

  // The connect may wait up to its time-out: it holds a blocking thread, not
  // a command worker.
  t.add_async_deferred("check_port",
                       common::params(common::req<std::string>("host"), common::req<std::uint16_t>("port"),
                                      common::req<std::uint32_t>("timeoutMs")),
                       [](common::Responder respond, std::string host, std::uint16_t port, std::uint32_t timeout_ms) {
                         // The handler returns before the check is finished, so the task holds its
                         // own copies of the host and numbers and takes over the responder.
                         // References to the parameters would dangle by then.
                         common::spawn_blocking([respond = std::move(respond), host, port, timeout_ms] {
                           respond(Answer::success(json::dump(to_json(check_port(host, port, timeout_ms)))));
                         });
                       });

  t.add_async("fetch_public_ip", common::params(), []() {
    auto info = lookup_public_ip();
    // The error must be handled before the result is dereferenced below, since a failed lookup has
    // no value to convert.
    if (!info) return Answer::failure(info.error());
    return Answer::success(json::dump(to_json(*info)));
  });

  t.add_sync("save_ping_targets", common::params(common::req<std::string>("data")),
             [](std::string data) { return Answer::from(save_ping_targets(data)); });

  t.add_sync("load_ping_targets", common::params(), []() { return Answer::from(load_ping_targets()); });
}

}  // namespace talvo::nettools
