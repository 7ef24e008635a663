#include "testing/impairment_proxy/veth_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace qovix {
namespace testing {
namespace {

constexpr const char* kNearEnd = "qv91near";
constexpr const char* kFarEnd = "qv91far";
// UDP length (header included) up to which dropEveryNth lets datagrams be.
constexpr int kSmallDatagram = 200;
constexpr auto kToolLimit = std::chrono::seconds(20);
// The holder's word that its namespace is made; a loaded machine may take
// seconds to start a shell.
constexpr int kHolderLimitMs = 20000;

std::string resolved(std::vector<std::string>* argv) {
  if (argv->empty()) return "empty command";
  const std::string program = findPeerProgram(argv->front());
  if (program.empty()) return argv->front() + " is not installed (scripts/install-deps.sh)";
  argv->front() = program;
  return "";
}

std::string joined(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& word : argv) text += (text.empty() ? "" : " ") + word;
  return text;
}

}  // namespace

VethLink::~VethLink() {
  // Killing the holder ends the far namespace, and the pair with it.
  if (far_pid_ > 0) holder_.wait(std::chrono::milliseconds(0));
}

bool VethLink::start(std::string* error) {
  int ready[2] = {-1, -1};
  if (pipe2(ready, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return false;
  }
  // The holder says its process id (that of the namespace) once it is in
  // the new namespace with loopback up, then sleeps until killed.
  holder_.passDescriptor(ready[1]);
  const bool started = holder_.start(
      {"unshare", "--net", "sh", "-c", "ip link set lo up && echo $$ >&3 && exec sleep 3600 3>&-"});
  close(ready[1]);
  std::string word;
  if (started) {
    pollfd fd{ready[0], POLLIN, 0};
    char buffer[32];
    while (poll(&fd, 1, kHolderLimitMs) == 1) {
      const ssize_t n = read(ready[0], buffer, sizeof(buffer));
      if (n <= 0) break;
      word.append(buffer, static_cast<size_t>(n));
      if (word.find('\n') != std::string::npos) break;
    }
  }
  close(ready[0]);
  far_pid_ = static_cast<pid_t>(std::atoi(word.c_str()));
  if (!started || far_pid_ <= 0) {
    far_pid_ = -1;
    holder_.wait(std::chrono::milliseconds(0));
    *error = "no far namespace (unshare, sh and ip must be installed): " + holder_.errorOutput();
    return false;
  }
  const std::string pid = std::to_string(far_pid_);
  struct Step {
    bool in_far;
    std::vector<std::string> argv;
  };
  const Step steps[] = {
      {false, {"ip", "link", "add", kNearEnd, "type", "veth", "peer", "name", kFarEnd}},
      {false, {"ip", "link", "set", kFarEnd, "netns", pid}},
      {false, {"ip", "addr", "add", std::string(kNearAddress) + "/24", "dev", kNearEnd}},
      {false, {"ip", "link", "set", kNearEnd, "up"}},
      {true, {"ip", "addr", "add", std::string(kFarAddress) + "/24", "dev", kFarEnd}},
      {true, {"ip", "link", "set", kFarEnd, "up"}},
  };
  for (const Step& step : steps) {
    if (!run(step.in_far, step.argv, error)) return false;
  }
  return true;
}

std::vector<std::string> VethLink::inFar(const std::vector<std::string>& argv) const {
  std::vector<std::string> inner = argv;
  resolved(&inner);  // nsenter looks up only its own PATH
  std::vector<std::string> command = {"nsenter", "--target", std::to_string(far_pid_), "--net",
                                      "--"};
  command.insert(command.end(), inner.begin(), inner.end());
  return command;
}

bool VethLink::runInFar(const std::function<void()>& work) const {
  if (far_pid_ <= 0) return false;
  bool moved = false;
  // A thread of its own: only it changes namespace, and it ends with the work.
  std::thread worker([&] {
    const std::string path = "/proc/" + std::to_string(far_pid_) + "/ns/net";
    const int ns = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0) return;
    moved = setns(ns, CLONE_NEWNET) == 0;
    close(ns);
    if (moved) work();
  });
  worker.join();
  return moved;
}

bool VethLink::capRate(Direction direction, uint32_t kbps, std::string* error) {
  // A bucket of 2000 bytes (one full datagram and its headers) and 50 ms
  // of queue: the link carries `kbps` and drops what piles up beyond.
  // The sending end of kToFar is the near one: the test's own namespace.
  return run(direction == kToNear,
             {"tc", "qdisc", "replace", "dev", direction == kToFar ? kNearEnd : kFarEnd, "root",
              "tbf", "rate", std::to_string(kbps) + "kbit", "burst", "16kbit", "latency", "50ms"},
             error);
}

bool VethLink::uncap(Direction direction, std::string* error) {
  return run(direction == kToNear,
             {"tc", "qdisc", "replace", "dev", direction == kToFar ? kNearEnd : kFarEnd, "root",
              "pfifo", "limit", "1000"},
             error);
}

bool VethLink::dropEveryNth(Direction direction, uint32_t n, std::string* error) {
  if (n == 0) {
    *error = "no n";
    return false;
  }
  // Dropped where they arrive: a drop on the sender's output hook would
  // fail its send (EPERM), which no real path does.
  const bool in_far = direction == kToFar;
  const std::string from = direction == kToFar ? kNearAddress : kFarAddress;
  // numgen inc counts the matching datagrams; its value 0 comes every n-th.
  // Small datagrams (handshakes, requests, reports) pass: only data counts.
  return run(in_far, {"nft", "add", "table", "inet", "qovix_veth"}, error) &&
         run(in_far,
             {"nft", "add", "chain", "inet", "qovix_veth", "input", "{", "type", "filter", "hook",
              "input", "priority", "0", ";", "}"},
             error) &&
         run(in_far,
             {"nft", "add", "rule", "inet", "qovix_veth", "input", "ip", "saddr", from, "udp",
              "length", ">", std::to_string(kSmallDatagram), "numgen", "inc", "mod",
              std::to_string(n), "0", "drop"},
             error);
}

bool VethLink::farTcpListening(int port) const {
  if (far_pid_ <= 0) return false;
  // "  sl  local_address rem_address   st ...": 0A is LISTEN. A listener on
  // "::" (iperf3's) is in the IPv6 table only.
  for (const char* name : {"tcp", "tcp6"}) {
    std::ifstream table("/proc/" + std::to_string(far_pid_) + "/net/" + name);
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      if (!(fields >> slot >> local >> remote >> state)) continue;
      const size_t colon = local.rfind(':');
      if (colon == std::string::npos || state != "0A") continue;
      if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) return true;
    }
  }
  return false;
}

bool VethLink::run(bool in_far, const std::vector<std::string>& argv, std::string* error) const {
  std::vector<std::string> command = argv;
  const std::string missing = resolved(&command);
  if (!missing.empty()) {
    *error = missing;
    return false;
  }
  if (in_far) command = inFar(command);
  const PeerRun result = runPeer(command, kToolLimit);
  if (result.exit_code == 0) return true;
  *error = joined(command) + ": " + result.output + result.error_output;
  return false;
}

}  // namespace testing
}  // namespace qovix
