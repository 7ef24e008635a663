// The last-mile probe over a grid of shaped paths against iperf3 on the same
// paths: a veth link from a private network namespace to a second one (the
// probe-server stand-in and iperf3's server on the far side), each direction
// capped to 1 or 4 Mbit/s (tc tbf) and losing none or every 20th datagram
// (nft numgen), and one path delayed 40 ms each way by the impairment proxy
// (the kernel has no delay queue). Prints a line per grid point and the
// worst bandwidth error (relative to iperf3), loss error (points) and round
// trip error (ms) over the grid.
//
// The program starts itself again in a new user, network and process
// namespace; it
// fails (non-zero) where no namespace or link can be made, or a probe or
// iperf3 run fails or the grid overruns its time.
#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/quick_mode.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk_private/src/call_engine/lastmile/lastmile_test_controller.h"
#include "testing/impairment_proxy/impairment_proxy.h"
#include "testing/impairment_proxy/network_namespace.h"
#include "testing/impairment_proxy/veth_link.h"
#include "testing/lastmile_server/lastmile_server.h"
#include "testing/peer_process/peer_process.h"
#include "testing/runtime/test_worker.h"

namespace qovix {
namespace rtc {
namespace {

using qovix::testing::ImpairmentProxy;
using qovix::testing::LastmileServer;
using qovix::testing::PeerProcess;
using qovix::testing::PeerRun;
using qovix::testing::TestWorker;
using qovix::testing::VethLink;

constexpr const char* kMarker = testing::kNetworkNamespaceMarker;
// A probe ends by itself within about 12 s; these bound broken runs.
constexpr auto kProbeLimit = std::chrono::seconds(30);
constexpr auto kPeerLimit = std::chrono::seconds(20);
// The whole grid: beyond this the remaining points are not run.
constexpr auto kGridLimit = std::chrono::seconds(200);
constexpr int kIperfPort = 5201;
constexpr uint32_t kOneWayDelayMs = 40;

// Runs one probe against a server address and waits for its result.
// Thread: the caller's; the controller lives on its own worker.
class Probe {
 public:
  Probe() {
    worker_.run([&] { factory_ = std::make_unique<commons::LinkFactory>(worker_.get()); });
  }
  ~Probe() {
    worker_.run([&] {
      probe_.reset();
      factory_.reset();
    });
  }

  bool run(const std::string& ip, uint16_t port, const LastmileProbeConfig& config,
           LastmileReport* out) {
    worker_.run([&] {
      LastmileProbeHost host;
      host.transport.clock = lastmileClockOn(worker_.get());
      host.transport.makeLink = [this](commons::ILinkListener* listener) {
        return factory_->createDatagramLink(listener, 0, nullptr);
      };
      host.transport.requestServer = [this, ip, port](const std::string&) {
        worker_.get()->asyncCall(QOVIX_FROM_HERE, [this, ip, port] {
          ApEvent answer;
          answer.kindBits = base::kApKindLastmile;
          answer.addresses = {{ip, port, "grid"}};
          if (probe_) probe_->transport().onApAnswer(answer);
        });
      };
      // The first result only; the event hands it to the waiting thread.
      host.onResult = [this](const LastmileReport& report) {
        if (reported_.exchange(true)) return;
        result_ = report;
        done_.set();
      };
      probe_ = std::make_unique<LastmileTestController>(std::move(host), config);
    });
    if (done_.wait(static_cast<int>(kProbeLimit.count() * 1000)) != 0) return false;
    *out = result_;
    return true;
  }

 private:
  TestWorker worker_{"LastmileGrid"};
  std::unique_ptr<commons::LinkFactory> factory_;
  std::unique_ptr<LastmileTestController> probe_;
  std::atomic<bool> reported_{false};
  commons::OneShotEvent done_;
  LastmileReport result_;  // written on the worker before done_ is set
};

bool probe(const std::string& ip, uint16_t port, const LastmileProbeConfig& config,
           LastmileReport* report) {
  Probe probe;
  return probe.run(ip, port, config, report) && report->state == 1;
}

// What iperf3's receiving end measured of a 2 s UDP flow.
struct IperfFigures {
  double bps = -1;
  double lostPercent = -1;
  std::string error;
};

double numberAfter(const std::string& json, size_t from, const std::string& key) {
  const size_t at = json.find("\"" + key + "\"", from);
  if (at == std::string::npos) return -1;
  const size_t colon = json.find(':', at);
  if (colon == std::string::npos) return -1;
  return std::strtod(json.c_str() + colon + 1, nullptr);
}

// iperf3 over UDP at `kbps` with `length`-byte datagrams, to the far side or
// (`towards_near`) from it.
IperfFigures iperf(const VethLink& link, bool towards_near, uint32_t kbps, int length) {
  IperfFigures figures;
  PeerProcess server;
  if (!server.start(link.inFar({"iperf3", "-s", "-1", "-p", std::to_string(kIperfPort)}))) {
    figures.error = "iperf3 is not installed (scripts/install-deps.sh)";
    return figures;
  }
  // Ready once it listens (its control connection is TCP).
  const auto limit = std::chrono::steady_clock::now() + kPeerLimit;
  while (!link.farTcpListening(kIperfPort) && !server.exited() &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::string> client = {"iperf3",
                                     "-c",
                                     VethLink::kFarAddress,
                                     "-p",
                                     std::to_string(kIperfPort),
                                     "-u",
                                     "-b",
                                     std::to_string(kbps) + "K",
                                     "-l",
                                     std::to_string(length),
                                     "-t",
                                     "2",
                                     "--json"};
  if (towards_near) client.push_back("-R");
  const PeerRun run = testing::runPeer(client, kPeerLimit);
  server.wait(kPeerLimit);
  const size_t received = run.output.find("\"sum_received\"");
  if (run.exit_code != 0 || received == std::string::npos) {
    figures.error = "iperf3: " + run.output + run.error_output;
    return figures;
  }
  figures.bps = numberAfter(run.output, received, "bits_per_second");
  figures.lostPercent = numberAfter(run.output, received, "lost_percent");
  return figures;
}

struct Worst {
  double bandwidth = 0;  // fraction of iperf3's
  double loss = 0;       // points
  double rtt = 0;        // ms
};

// One grid point: both directions capped to `kbps` and losing every
// `drop_nth`-th data datagram (0: none). The bandwidth is probed one
// direction at a time, expecting more than the cap so that the stage rises
// to what gets through, against an iperf3 flood; the loss with both
// directions' ping-pong at half the cap, against iperf3 at half the cap.
bool runPoint(VethLink* link, const LastmileServer& server, uint32_t kbps, uint32_t drop_nth,
              Worst* worst) {
  std::string error;
  bool ok = link->capRate(VethLink::kToFar, kbps, &error) &&
            link->capRate(VethLink::kToNear, kbps, &error);
  if (ok && drop_nth > 0) {
    ok = link->dropEveryNth(VethLink::kToFar, drop_nth, &error) &&
         link->dropEveryNth(VethLink::kToNear, drop_nth, &error);
  }
  if (!ok) {
    std::fprintf(stderr, "rig: %s\n", error.c_str());
    return false;
  }
  const uint32_t over = std::min<uint32_t>(2 * kbps * 1000, LastmileTestController::kMaxBps);
  const uint32_t half = kbps * 500;
  const double loss_percent = drop_nth > 0 ? 100.0 / drop_nth : 0;
  for (const bool up : {true, false}) {
    LastmileProbeConfig config;
    config.probeUplink = up;
    config.probeDownlink = !up;
    config.expectedUplinkBitrate = up ? over : 300000;
    config.expectedDownlinkBitrate = up ? 300000 : over;
    LastmileReport report;
    const auto started = std::chrono::steady_clock::now();
    if (!probe(VethLink::kFarAddress, server.port(), config, &report)) {
      std::fprintf(stderr, "the %s bandwidth probe failed\n", up ? "uplink" : "downlink");
      return false;
    }
    const long long took_ms =
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - started)
                                   .count());
    const IperfFigures reference = iperf(*link, !up, 10000, 1400);
    if (!reference.error.empty() || reference.bps <= 0) {
      std::fprintf(stderr, "%s\n", reference.error.c_str());
      return false;
    }
    const double probed =
        up ? report.uplink.availableBandwidth : report.downlink.availableBandwidth;
    const double error_fraction = std::fabs(probed - reference.bps) / reference.bps;
    worst->bandwidth = std::max(worst->bandwidth, error_fraction);
    std::printf(
        "point cap %4u kbit/s loss %4.1f %% %-8s bandwidth: probe %8.0f bps iperf3 %8.0f bps "
        "error %.3f (probe took %lld ms)\n",
        kbps, loss_percent, up ? "uplink" : "downlink", probed, reference.bps, error_fraction,
        took_ms);
  }
  LastmileProbeConfig config;
  config.expectedUplinkBitrate = half;
  config.expectedDownlinkBitrate = half;
  LastmileReport report;
  if (!probe(VethLink::kFarAddress, server.port(), config, &report)) {
    std::fprintf(stderr, "the loss probe failed\n");
    return false;
  }
  // 600-byte datagrams: about 200 in the run at 1 Mbit/s, so that where the
  // drop pattern starts moves the figure by well under a point.
  for (const bool up : {true, false}) {
    const IperfFigures reference = iperf(*link, !up, kbps / 2, 600);
    if (!reference.error.empty() || reference.lostPercent < 0) {
      std::fprintf(stderr, "%s\n", reference.error.c_str());
      return false;
    }
    const double probed = up ? report.uplink.packetLossRate : report.downlink.packetLossRate;
    const double points = std::fabs(probed - reference.lostPercent);
    worst->loss = std::max(worst->loss, points);
    std::printf(
        "point cap %4u kbit/s loss %4.1f %% %-8s loss: probe %5.1f %% iperf3 %5.1f %% "
        "error %.1f points\n",
        kbps, loss_percent, up ? "uplink" : "downlink", probed, reference.lostPercent, points);
  }
  // Back to a lossless link for the next point (the drop table goes whole).
  if (drop_nth > 0) {
    for (const VethLink::Direction direction : {VethLink::kToFar, VethLink::kToNear}) {
      PeerRun run = testing::runPeer(
          direction == VethLink::kToFar
              ? link->inFar({"nft", "delete", "table", "inet", "qovix_veth"})
              : std::vector<std::string>{"nft", "delete", "table", "inet", "qovix_veth"},
          kPeerLimit);
      if (run.exit_code != 0) {
        std::fprintf(stderr, "nft: %s\n", run.error_output.c_str());
        return false;
      }
    }
  }
  return true;
}

// The delay point: the stand-in on loopback behind the proxy's delay each way.
bool runDelay(Worst* worst) {
  LastmileServer server;
  if (!server.start()) return false;
  ImpairmentProxy proxy(server.port());
  if (!proxy.start()) return false;
  ImpairmentProxy::Impairment delay;
  delay.delayMs = static_cast<int>(kOneWayDelayMs);
  proxy.setImpairment(ImpairmentProxy::kUp, delay);
  proxy.setImpairment(ImpairmentProxy::kDown, delay);
  LastmileProbeConfig config;
  config.expectedUplinkBitrate = 300000;
  config.expectedDownlinkBitrate = 300000;
  LastmileReport report;
  if (!probe("127.0.0.1", proxy.port(), config, &report)) {
    std::fprintf(stderr, "the round-trip probe failed\n");
    return false;
  }
  const double added = 2.0 * kOneWayDelayMs;
  const double error_ms = std::fabs(report.rtt - added);
  worst->rtt = std::max(worst->rtt, error_ms);
  std::printf(
      "point delay %u ms each way round trip: probe %u ms added %.0f ms error %.0f ms (jitter "
      "%u/%u ms)\n",
      kOneWayDelayMs, report.rtt, added, error_ms, report.uplink.jitter, report.downlink.jitter);
  return true;
}

int runGrid() {
  // Only loopback here: the namespace is the one made for this run, not the
  // machine's (the marker alone does not prove that).
  if (testing::nonLoopbackInterfaces() != 0) {
    std::fprintf(stderr, "not in a private network namespace: the link is not made here\n");
    return 1;
  }
  const auto started = std::chrono::steady_clock::now();
  VethLink link;
  LastmileServer server;
  std::string error;
  if (!link.start(&error)) {
    std::fprintf(stderr, "no shaped link: %s\n", error.c_str());
    return 1;
  }
  bool server_started = false;
  if (!link.runInFar([&] { server_started = server.start(VethLink::kFarAddress); }) ||
      !server_started) {
    std::fprintf(stderr, "the probe-server stand-in did not start in the far namespace\n");
    return 1;
  }
  Worst worst;
  // Quick mode: the first point alone, without the delayed path.
  const bool quick = qovix::bench::quickMode();
  for (const uint32_t kbps : {1000u, 4000u}) {
    for (const uint32_t drop_nth : {0u, 20u}) {
      if (quick && (kbps != 1000u || drop_nth != 0u)) continue;
      if (std::chrono::steady_clock::now() - started > kGridLimit) {
        std::fprintf(stderr, "the grid overran %lld s\n",
                     static_cast<long long>(kGridLimit.count()));
        return 1;
      }
      if (!runPoint(&link, server, kbps, drop_nth, &worst)) return 1;
      std::fflush(stdout);
    }
  }
  if (!quick && !runDelay(&worst)) return 1;
  std::printf("grid took %.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  std::printf("ratio lastmile_bandwidth_error %.3f goal <= 0.2\n", worst.bandwidth);
  std::printf("ratio lastmile_loss_error_points %.1f goal <= 3\n", worst.loss);
  std::printf("ratio lastmile_rtt_error_ms %.0f goal <= 5\n", worst.rtt);
  return 0;
}

volatile pid_t g_unshare = -1;

// Runs this program again in a user, network and process namespace of its
// own with loopback up; that run's exit code.
int rerunInNamespace(char** argv) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  const std::string unshare = testing::findPeerProgram("unshare");
  const std::string ip = testing::findPeerProgram("ip");
  const std::string env = testing::findPeerProgram("env");
  if (n <= 0 || unshare.empty() || ip.empty() || env.empty()) {
    std::fprintf(stderr, "unshare, ip and env must be installed (scripts/install-deps.sh)\n");
    return 1;
  }
  self[n] = '\0';
  // A process namespace of its own too, this program its first process:
  // however it ends, the kernel ends the far namespace's holder and the
  // peers with it, and unshare's end (a signal) ends it.
  std::vector<std::string> words = {unshare,  "--net",        "--pid",
                                    "--fork", "--kill-child", "--mount-proc"};
  if (geteuid() != 0) words.insert(words.end(), {"--user", "--map-root-user"});
  words.insert(words.end(), {"/bin/sh", "-c", ip + " link set lo up && exec \"$0\" \"$@\"", env,
                             std::string(kMarker) + "=1", self});
  for (char** arg = argv + 1; *arg != nullptr; ++arg) words.push_back(*arg);
  std::vector<char*> args;
  for (std::string& word : words) args.push_back(&word[0]);
  args.push_back(nullptr);
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 1;
  }
  if (child == 0) {
    execv(args[0], args.data());
    _exit(127);
  }
  // unshare ignores terminations while it waits: a termination of this
  // process kills it, and its end kills the namespace's first process.
  g_unshare = child;
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    std::signal(number, [](int) {
      if (g_unshare > 0) kill(g_unshare, SIGKILL);
    });
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace
}  // namespace rtc
}  // namespace qovix

int main(int, char** argv) {
  if (std::getenv(qovix::rtc::kMarker) == nullptr) return qovix::rtc::rerunInNamespace(argv);
  // The first process of its namespace ignores signals it has no handler
  // for; an interrupt or a termination must end the run (and with it every
  // process of the namespace).
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) std::signal(number, [](int) { _exit(2); });
  return qovix::rtc::runGrid();
}
