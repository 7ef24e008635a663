// Goodput of our send algorithms against the kernel's TCP over one shaped
// link between two network namespaces: a bulk transfer over our transport
// (a reliable stream of one session, BBRv1, or our own sender with bitrate
// bounds of 50 kbit/s and twice the link's rate) beside
// `iperf3 -C bbr` / `iperf3 -C cubic`, each for the same time over the same
// link, alternately.
//
// The link: namespace A (10.201.0.1, the sender) and B (10.201.0.2, the
// receiver), each with a veth into a middle namespace M, where the two sides
// are joined through a vde hub and wirefilter (20 ms each way: this kernel
// has no netem), a tbf of 20 Mbit/s with a queue of one BDP (100 KB) on the
// way into B, and 1 % random loss of what A sends (nftables, in B).
//
// Needs root, iproute2, nftables, iperf3, vde-switch and vde-wirefilter
// (scripts/install-deps.sh); anything missing fails the run. The
// namespaces, processes and sockets it made are removed on every exit.
// QOVIX_GOODPUT_SECONDS shortens each run (default 30).
//
// Prints "ratio bbr_goodput_vs_kernel_bbr <ours/kernel> goal >= 1.0",
// "ratio bbr_goodput_vs_link <ours / (rate less the loss)> goal >= 0.95" and
// "ratio own_sender_goodput_vs_kernel_cubic <ours/kernel> goal >= 0.7".
//
// The same program is the two ends of our transfer, started inside the
// namespaces: `--serve IP SECONDS` counts what arrives for SECONDS from the
// first byte, `--send IP SERVER_IP PORT TYPE SECONDS` sends until then.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/quick_mode.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_algorithm.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_factory.h"
#include "qovix_universal_transport/zorvat/core/stream/transport_stream.h"
#include "sek_sdk/src/utils/address/socket_address.h"
#include "testing/transport_server/loopback_session_endpoint.h"

namespace {

using Clock = std::chrono::steady_clock;
using qovix::testing::LoopbackSessionEndpoint;
using qovix::testing::VirtualClockServices;
namespace zorvat = qovix::zorvat;

constexpr const char* kSenderIp = "10.201.0.1";
constexpr const char* kReceiverIp = "10.201.0.2";
constexpr int kRateMbit = 20;
constexpr int kOneWayDelayMs = 20;
constexpr int kLossPercent = 1;
constexpr uint32_t kChunk = 16384;

int64_t millisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

zorvat::ZorvatConnectionOptions endOptions(int32_t cc_type) {
  zorvat::ZorvatConnectionOptions options;
  // Unencrypted, like the TCP it is compared with.
  options.crypto = zorvat::ZorvatOptionGroup();
  options.cc_type = cc_type;
  return options;
}

// Counts the bytes every incoming stream delivers; the receiving end's
// session visitor.
class ByteCounter : public zorvat::SessionVisitor {
 public:
  void OnStreamHandleCreated(zorvat::StreamHandle*) override {}
  void OnStreamHandleClosed(zorvat::StreamHandle*, uint16_t, const std::string&) override {}
  void OnIncomingStreamCreated(zorvat::TransportStream* stream) override {
    stream->SetReadableCallback(
        [this](const zorvat::RefBufferSlice& bytes) {
          if (bytes_ == 0) first_ = Clock::now();
          bytes_ += bytes.length();
          return true;
        },
        0);
  }
  void OnIncomingStreamClosed(zorvat::TransportStream*, uint16_t, const std::string&) override {}
  void OnOutgoingStreamClosed(zorvat::TransportStream*, uint16_t, const std::string&) override {}
  void OnMaxStreamPayloadChanged(int32_t) override {}
  void OnBufferedBytesChanged(int32_t) override {}
  void OnWriteBlocked() override {}
  void OnCanWrite() override {}
  void OnSessionClosed(zorvat::TransportSession*, int32_t, uint16_t, const std::string&) override {}
  void OnConnectionMigration(const qovix::commons::SocketAddress&,
                             const qovix::commons::SocketAddress&) override {}

  uint64_t bytes() const { return bytes_; }
  Clock::time_point first() const { return first_; }

 private:
  uint64_t bytes_ = 0;
  Clock::time_point first_;
};

// The receiving end: prints "ready PORT", then, SECONDS after the first
// byte (or when nothing came for long), "received BYTES MILLISECONDS".
int serve(const char* ip, int seconds) {
  VirtualClockServices clock(5);
  zorvat::LinkStreamFactory streams;
  LoopbackSessionEndpoint endpoint(&clock, endOptions(zorvat::kCubicBytes), false, &streams);
  ByteCounter counter;
  endpoint.owner().on_session = [&] { endpoint.owner().session->SetVisitor(&counter); };
  if (!endpoint.open(0, ip)) return 2;
  std::printf("ready %u\n", static_cast<unsigned>(endpoint.address().port()));
  std::fflush(stdout);
  const int64_t span = int64_t{seconds} * 1000;
  qovix::testing::pumpSessions(
      &clock, {&endpoint},
      [&] { return counter.bytes() > 0 && millisecondsSince(counter.first()) >= span; },
      span + 30000);
  const int64_t elapsed = counter.bytes() > 0 ? millisecondsSince(counter.first()) : 0;
  std::printf("received %llu %lld\n", static_cast<unsigned long long>(counter.bytes()),
              static_cast<long long>(elapsed));
  std::fflush(stdout);
  return 0;
}

// The sending end: connects and keeps the stream's send cache full for
// SECONDS (the orchestrator usually stops it before).
int send(const char* ip, const char* server_ip, int port, int cc_type, int seconds) {
  VirtualClockServices clock(9);
  zorvat::LinkStreamFactory streams;
  LoopbackSessionEndpoint endpoint(&clock, endOptions(cc_type), false, &streams);
  if (!endpoint.open(0, ip)) return 2;
  if (!endpoint.builder()->Connect(
          qovix::commons::makeSocketAddress(server_ip, static_cast<uint16_t>(port)),
          zorvat::ZorvatConnectParams())) {
    return 3;
  }
  if (!qovix::testing::pumpSessions(
          &clock, {&endpoint}, [&] { return endpoint.owner().session != nullptr; }, 10000)) {
    std::fprintf(stderr, "send: no session with %s:%d\n", server_ip, port);
    return 4;
  }
  // Our own sender is a media sender held between bitrate bounds (600
  // kbit/s at most until told otherwise): like a media owner on this link
  // it is given room up to twice the link's rate, so it has to find the
  // link's rate itself.
  if (cc_type == zorvat::kQovixCC) {
    endpoint.owner().session->SetBitrateConstraints(
        zorvat::Bandwidth::FromKBitsPerSecond(50),
        zorvat::Bandwidth::FromKBitsPerSecond(2 * kRateMbit * 1000));
  }
  zorvat::TransportStream* stream = endpoint.owner().session->CreateOutgoingStream(2, {});
  if (stream == nullptr) return 5;
  std::vector<uint8_t> bytes(kChunk, 0x5a);
  const zorvat::RefBufferSlice chunk(zorvat::RefBuffer::CreateCopy(bytes.data(), kChunk));
  // Bounded per call: the cache refuses when full, this only keeps one
  // call from running long.
  auto fill = [&] {
    for (int i = 0; i < 256; ++i) {
      const int result = stream->Write(chunk, zorvat::kWriteEndOfBatch, 0);
      if (result != zorvat::kStreamWriteOk && result != zorvat::kStreamWriteQueued) return;
    }
  };
  stream->SetWritableCallback([&](uint32_t) { fill(); }, 0);
  const Clock::time_point start = Clock::now();
  const int64_t span = int64_t{seconds} * 1000;
  qovix::testing::pumpSessions(
      &clock, {&endpoint},
      [&] {
        fill();
        return endpoint.owner().session == nullptr || millisecondsSince(start) >= span;
      },
      span + 1000);
  return 0;
}

// ---- The orchestrator -----------------------------------------------------

std::string g_namespaces[3];  // A, B, M
std::string g_socket_dir;
std::vector<pid_t> g_children;
bool g_rig_up = false;

// Runs a command to its end; its exit status (-1 when it could not run).
int runCommand(const std::vector<std::string>& args, bool quiet = true) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (quiet) {
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
      }
    }
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts a command and leaves it running. `input` gets the write end of a
// pipe on the child's standard input (wirefilter and vde_switch read their
// console there and end when it closes), `output` the read end of its
// standard output; null: /dev/null.
pid_t startCommand(const std::vector<std::string>& args, int* input, int* output) {
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  if (input != nullptr && pipe2(in_pipe, O_CLOEXEC) != 0) return -1;
  if (output != nullptr && pipe2(out_pipe, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(input != nullptr ? in_pipe[0] : null, 0);
    dup2(output != nullptr ? out_pipe[1] : null, 1);
    if (getenv("QOVIX_GOODPUT_VERBOSE") == nullptr) dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (input != nullptr) {
    close(in_pipe[0]);
    *input = in_pipe[1];
  }
  if (output != nullptr) {
    close(out_pipe[1]);
    *output = out_pipe[0];
  }
  g_children.push_back(pid);
  return pid;
}

// Waits up to `limit_ms` for the child; kills it after that. Its exit
// status, or -1.
int finishChild(pid_t pid, int64_t limit_ms) {
  const Clock::time_point start = Clock::now();
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && millisecondsSince(start) < limit_ms) {
    usleep(20000);
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    done = waitpid(pid, &status, 0);
  }
  for (auto it = g_children.begin(); it != g_children.end(); ++it) {
    if (*it == pid) {
      g_children.erase(it);
      break;
    }
  }
  return done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void stopChild(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  finishChild(pid, 2000);
}

void tearDown() {
  while (!g_children.empty()) stopChild(g_children.back());
  if (g_rig_up) {
    for (const std::string& ns : g_namespaces) runCommand({"ip", "netns", "del", ns});
    g_rig_up = false;
  }
  if (!g_socket_dir.empty()) {
    runCommand({"rm", "-rf", g_socket_dir});
    g_socket_dir.clear();
  }
}

void onSignal(int) {
  tearDown();
  _exit(3);
}

// Reads one line of a child's output within `limit_ms`; false at its end
// or after the time.
bool readLine(int fd, std::string* line, int64_t limit_ms) {
  line->clear();
  const Clock::time_point start = Clock::now();
  while (true) {
    const int64_t left = limit_ms - millisecondsSince(start);
    if (left <= 0) return false;
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left)) <= 0) continue;
    char c = 0;
    if (read(fd, &c, 1) != 1) return false;
    if (c == '\n') return true;
    line->push_back(c);
  }
}

std::string readAll(int fd, int64_t limit_ms) {
  std::string text;
  const Clock::time_point start = Clock::now();
  char buffer[4096];
  while (millisecondsSince(start) < limit_ms) {
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, 100) <= 0) continue;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

bool have(const char* tool) {
  return runCommand({"sh", "-c", std::string("command -v ") + tool}) == 0;
}

bool setUp() {
  const std::string id = std::to_string(getpid());
  g_namespaces[0] = "qgp" + id + "a";
  g_namespaces[1] = "qgp" + id + "b";
  g_namespaces[2] = "qgp" + id + "m";
  const std::string& a = g_namespaces[0];
  const std::string& b = g_namespaces[1];
  const std::string& m = g_namespaces[2];
  char dir[] = "/tmp/qovix_goodput_XXXXXX";
  if (mkdtemp(dir) == nullptr) return false;
  g_socket_dir = dir;
  g_rig_up = true;
  const std::string rate = std::to_string(kRateMbit) + "mbit";
  const std::string bdp = std::to_string(kRateMbit * 1000 / 8 * 2 * kOneWayDelayMs) + "b";
  const std::vector<std::vector<std::string>> steps = {
      {"ip", "netns", "add", a},
      {"ip", "netns", "add", b},
      {"ip", "netns", "add", m},
      {"ip", "link", "add", "a0", "netns", a, "type", "veth", "peer", "name", "sidea", "netns", m},
      {"ip", "link", "add", "b0", "netns", b, "type", "veth", "peer", "name", "sideb", "netns", m},
      {"ip", "-n", a, "addr", "add", std::string(kSenderIp) + "/24", "dev", "a0"},
      {"ip", "-n", b, "addr", "add", std::string(kReceiverIp) + "/24", "dev", "b0"},
      {"ip", "-n", a, "link", "set", "dev", "a0", "up"},
      {"ip", "-n", b, "link", "set", "dev", "b0", "up"},
      {"ip", "-n", a, "link", "set", "dev", "lo", "up"},
      {"ip", "-n", b, "link", "set", "dev", "lo", "up"},
      {"ip", "-n", m, "link", "add", "bra", "type", "bridge"},
      {"ip", "-n", m, "link", "add", "brb", "type", "bridge"},
      {"ip", "-n", m, "tuntap", "add", "dev", "tapa", "mode", "tap"},
      {"ip", "-n", m, "tuntap", "add", "dev", "tapb", "mode", "tap"},
      // `-n` resolves a master in the wrong namespace: set them from inside.
      {"ip", "netns", "exec", m, "ip", "link", "set", "dev", "sidea", "master", "bra"},
      {"ip", "netns", "exec", m, "ip", "link", "set", "dev", "tapa", "master", "bra"},
      {"ip", "netns", "exec", m, "ip", "link", "set", "dev", "sideb", "master", "brb"},
      {"ip", "netns", "exec", m, "ip", "link", "set", "dev", "tapb", "master", "brb"},
      {"ip", "-n", m, "link", "set", "dev", "sidea", "up"},
      {"ip", "-n", m, "link", "set", "dev", "sideb", "up"},
      {"ip", "-n", m, "link", "set", "dev", "bra", "up"},
      {"ip", "-n", m, "link", "set", "dev", "brb", "up"},
      {"ip", "-n", m, "link", "set", "dev", "tapa", "up"},
      {"ip", "-n", m, "link", "set", "dev", "tapb", "up"},
      {"ip", "netns", "exec", m, "tc", "qdisc", "add", "dev", "sideb", "root", "tbf", "rate", rate,
       "burst", "20kb", "limit", bdp},
      {"ip", "netns", "exec", b, "nft", "add", "table", "ip", "qloss"},
      {"ip", "netns", "exec", b, "nft", "add", "chain", "ip", "qloss", "incoming",
       "{ type filter hook input priority 0; policy accept; }"},
      {"ip",
       "netns",
       "exec",
       b,
       "nft",
       "add",
       "rule",
       "ip",
       "qloss",
       "incoming",
       "ip",
       "saddr",
       kSenderIp,
       "numgen",
       "random",
       "mod",
       "100",
       "<",
       std::to_string(kLossPercent),
       "drop"},
  };
  for (const auto& step : steps) {
    if (runCommand(step) != 0) {
      std::string text;
      for (const std::string& arg : step) text += arg + " ";
      std::fprintf(stderr, "set-up step failed: %s\n", text.c_str());
      return false;
    }
  }
  // The hub on tapa, and the delaying wire from it to tapb. Both stay up
  // while their standard input is open.
  int hub_input = -1;
  int wire_input = -1;
  const std::string socket = g_socket_dir + "/hub";
  if (startCommand(
          {"ip", "netns", "exec", m, "vde_switch", "--hub", "--tap", "tapa", "--sock", socket},
          &hub_input, nullptr) < 0) {
    return false;
  }
  // The hub makes its socket folder when it is ready.
  const Clock::time_point start = Clock::now();
  struct stat info {};
  while (stat((socket + "/ctl").c_str(), &info) != 0 && millisecondsSince(start) < 5000) {
    usleep(20000);
  }
  if (startCommand({"ip", "netns", "exec", m, "wirefilter", "-v", socket + ":tap://tapb", "-d",
                    std::to_string(kOneWayDelayMs)},
                   &wire_input, nullptr) < 0) {
    return false;
  }
  // Nothing waits for the wire to come up: our handshake and iperf3's
  // connect are both retried.
  return true;
}

// Mbit/s of our transfer with `cc_type`; 0 when it failed.
double runOurs(const std::string& self, int32_t cc_type, int seconds) {
  int output = -1;
  const pid_t server = startCommand({"ip", "netns", "exec", g_namespaces[1], self, "--serve",
                                     kReceiverIp, std::to_string(seconds)},
                                    nullptr, &output);
  if (server < 0) return 0;
  std::string line;
  unsigned port = 0;
  if (!readLine(output, &line, 5000) || std::sscanf(line.c_str(), "ready %u", &port) != 1) {
    std::fprintf(stderr, "our receiver did not start (%s)\n", line.c_str());
    close(output);
    stopChild(server);
    return 0;
  }
  const pid_t sender =
      startCommand({"ip", "netns", "exec", g_namespaces[0], self, "--send", kSenderIp, kReceiverIp,
                    std::to_string(port), std::to_string(cc_type), std::to_string(seconds + 15)},
                   nullptr, nullptr);
  const bool got = readLine(output, &line, (seconds + 40) * 1000LL);
  close(output);
  stopChild(sender);
  finishChild(server, 5000);
  unsigned long long bytes = 0;
  long long ms = 0;
  if (!got || std::sscanf(line.c_str(), "received %llu %lld", &bytes, &ms) != 2 || ms <= 0) {
    std::fprintf(stderr, "our transfer gave no result (%s)\n", line.c_str());
    return 0;
  }
  return static_cast<double>(bytes) * 8 / (static_cast<double>(ms) * 1000);
}

// The receiver's Mbit/s of `iperf3 -C algorithm`; 0 when it failed.
double runKernel(const char* algorithm, int seconds) {
  const pid_t server = startCommand(
      {"ip", "netns", "exec", g_namespaces[1], "iperf3", "-s", "-1", "-B", kReceiverIp}, nullptr,
      nullptr);
  if (server < 0) return 0;
  std::string report;
  for (int attempt = 0; attempt < 50 && report.find("sum_received") == std::string::npos;
       ++attempt) {
    usleep(100000);
    int output = -1;
    const pid_t client =
        startCommand({"ip", "netns", "exec", g_namespaces[0], "iperf3", "-c", kReceiverIp, "-t",
                      std::to_string(seconds), "-C", algorithm, "-J"},
                     nullptr, &output);
    if (client < 0) break;
    report = readAll(output, (seconds + 20) * 1000LL);
    close(output);
    finishChild(client, 5000);
  }
  stopChild(server);
  const size_t sum = report.find("\"sum_received\"");
  const size_t rate = sum == std::string::npos ? sum : report.find("\"bits_per_second\"", sum);
  if (rate == std::string::npos) {
    std::fprintf(stderr, "iperf3 -C %s gave no result\n", algorithm);
    return 0;
  }
  const size_t colon = report.find(':', rate);
  return colon == std::string::npos ? 0 : std::atof(report.c_str() + colon + 1) / 1e6;
}

int orchestrate() {
  if (geteuid() != 0) {
    std::fprintf(stderr, "transport_goodput_bench needs root (network namespaces)\n");
    return 1;
  }
  for (const char* tool : {"ip", "tc", "nft", "iperf3", "vde_switch", "wirefilter"}) {
    if (!have(tool)) {
      std::fprintf(stderr, "%s is missing: run scripts/install-deps.sh\n", tool);
      return 1;
    }
  }
  char self[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) return 1;
  int seconds = qovix::bench::quickOr(1, 30);
  if (const char* text = getenv("QOVIX_GOODPUT_SECONDS")) seconds = std::max(2, std::atoi(text));

  signal(SIGINT, onSignal);
  signal(SIGTERM, onSignal);
  signal(SIGHUP, onSignal);
  signal(SIGPIPE, SIG_IGN);
  if (!setUp()) {
    tearDown();
    return 1;
  }
  std::printf("link: %d Mbit/s, %d ms round trip, %d %% loss, %d s per run\n", kRateMbit,
              2 * kOneWayDelayMs, kLossPercent, seconds);
  const double ours_bbr = runOurs(self, zorvat::kBBRv1, seconds);
  const double kernel_bbr = runKernel("bbr", seconds);
  std::printf("BBRv1: ours %.2f Mbit/s, kernel bbr %.2f Mbit/s\n", ours_bbr, kernel_bbr);
  std::fflush(stdout);
  const double ours_own = runOurs(self, zorvat::kQovixCC, seconds);
  const double kernel_cubic = runKernel("cubic", seconds);
  std::printf("own sender: ours %.2f Mbit/s, kernel cubic %.2f Mbit/s\n", ours_own, kernel_cubic);
  tearDown();
  if (ours_bbr <= 0 || kernel_bbr <= 0 || ours_own <= 0 || kernel_cubic <= 0) return 1;
  std::printf("ratio bbr_goodput_vs_kernel_bbr %.2f goal >= 1.0\n", ours_bbr / kernel_bbr);
  // What the link can carry once the loss has taken its share.
  const double left_mbit = kRateMbit * (100.0 - kLossPercent) / 100.0;
  std::printf("ratio bbr_goodput_vs_link %.2f goal >= 0.95\n", ours_bbr / left_mbit);
  std::printf("ratio own_sender_goodput_vs_kernel_cubic %.2f goal >= 0.7\n",
              ours_own / kernel_cubic);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--serve") == 0) return serve(argv[2], std::atoi(argv[3]));
  if (argc == 7 && std::strcmp(argv[1], "--send") == 0) {
    return send(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
  }
  // scripts/bench.sh hands every program the benchmark library's flags;
  // this one runs fixed transfers and has no use for them.
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--benchmark_", 12) != 0) {
      std::fprintf(stderr, "usage: %s (no arguments but --benchmark_* ones)\n", argv[0]);
      return 1;
    }
  }
  const int result = orchestrate();
  tearDown();
  return result;
}
