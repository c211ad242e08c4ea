#pragma once
// A fake dish or router for tests and for trying Talvo without hardware: a
// gRPC server on 127.0.0.1 answering /SpaceX.API.Device.Device/Handle from a
// scenario (JSON fixtures per request name, or a live simulation) and gRPC
// server reflection v1alpha from the device's descriptor set, with faults
// that can be injected per request name.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace grpc {
class Server;
}

namespace talvo::test {

enum class FakeKind { Dish, Router };

// What one Handle call is answered with, after an optional delay.
struct FakeFault {
  int status_code = 0;         // non-zero: answer this gRPC status
  std::string status_message;  // its text
  bool garbage = false;        // answer bytes that do not decode
  std::chrono::milliseconds delay{0};
};

// One reflection answer: files, an error response, nothing, or a status.
struct ReflectionAnswer {
  std::vector<std::string> files;  // serialized FileDescriptorProto records
  std::optional<int> error_code;   // error_response with this code
  bool no_message = false;         // end the stream without a message
  int status_code = 0;             // non-zero: fail the call with it
  std::chrono::milliseconds delay{0};
};

class FakeDevice {
 public:
  struct Options {
    FakeKind kind = FakeKind::Dish;
    std::string address = "127.0.0.1:0";
    bool live = false;       // live simulation instead of the static fixtures
    bool reflection = true;  // serve reflection (else Unimplemented)
    // With all imports in the first answer (true) or only the asked file.
    bool reflection_all_imports = true;
    // Live history: an outage of this cause and length that ended when the
    // fake started (the time it was down before a restart).
    std::string past_outage_cause;
    double past_outage_s = 0;
    // Live: the dish boots for this long after it starts (or reboots), as a
    // real one answers then: latency -1 ms, every ping dropped, no traffic,
    // no power reading and no obstruction observed yet (0 s of valid sky).
    double booting_s = 0;
  };

  explicit FakeDevice(Options options);
  ~FakeDevice();
  FakeDevice(const FakeDevice&) = delete;
  FakeDevice& operator=(const FakeDevice&) = delete;

  bool start();
  void stop();
  int port() const { return port_; }
  std::string host_port() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url() const { return "http://" + host_port(); }

  // The Response JSON that answers a request name (replaces the scenario's).
  void set_answer(const std::string& request_name, const std::string& response_json);
  // Every call of that name ("*" for any) is answered with the fault.
  void set_fault(const std::string& request_name, FakeFault fault);
  // The next `count` calls (any name) fail with the status, then recover.
  void fail_next(int count, int status_code, std::string message = "injected failure");
  void clear_faults();
  void set_terminal_id(const std::string& id);
  void set_firmware_version(const std::string& version);
  // Restarts the simulated dish: history and uptime begin again.
  void reboot();
  // Replaces the reflection behaviour (nullptr restores the default).
  void set_reflection_handler(std::function<ReflectionAnswer(const std::string& kind, const std::string& name)> h);

  // Calls seen: Handle request names in order, reflection requests as
  // "symbol:NAME" / "file:NAME" / "list".
  std::vector<std::string> handle_calls() const;
  std::vector<std::string> reflection_calls() const;
  // Distinct client connections seen so far (by peer address).
  std::size_t connections() const;

  // Answers as the device would (used by the server's call handlers).
  struct HandleReply {
    int status_code = 0;
    std::string status_message;
    std::string bytes;
    std::chrono::milliseconds delay{0};
  };
  HandleReply handle(const std::string& request_bytes, const std::string& peer);
  ReflectionAnswer reflect(const std::string& kind, const std::string& name, const std::string& peer);
  std::string list_services_answer() const;
  // Sleeps unless stop() comes first; false when stopping.
  bool wait(std::chrono::milliseconds delay);
  void track(std::thread t);

 private:
  std::string answer_json(const std::string& name);
  std::string live_json(const std::string& name);

  Options options_;
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<struct FakeServiceImpl> service_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
  std::map<std::string, std::string> answers_;
  std::map<std::string, FakeFault> faults_;
  int fail_count_ = 0;
  int fail_code_ = 0;
  std::string fail_message_;
  std::optional<std::string> terminal_id_;
  std::optional<std::string> firmware_version_;
  std::function<ReflectionAnswer(const std::string&, const std::string&)> reflection_handler_;
  std::vector<std::string> handle_calls_;
  std::vector<std::string> reflection_calls_;
  std::set<std::string> peers_;
  std::chrono::steady_clock::time_point boot_ = std::chrono::steady_clock::now();
  const std::chrono::system_clock::time_point started_ = std::chrono::system_clock::now();
  std::chrono::steady_clock::time_point speedtest_started_{};
  std::uint32_t speedtest_id_ = 0;
};

// A loopback port on which nothing listens (bound, then closed).
int closed_loopback_port();

}  // namespace talvo::test
