// Replays send-algorithm scripts (the send_algorithms fuzz target's input
// format: a type byte, then 4-byte steps) and prints, for each script, a hash
// of the sender's full observable state after every step: window, slow-start
// threshold, slow start, recovery, pacing rate, estimate, target rate, the
// send decision, the debug state (the wrapped sender's too) and the
// connection statistics. Built by scripts/cc_differential.sh against two
// revisions; equal lines mean equal behaviour step by step.
//
//   cc_state_trace [-v] FILE...      scripts from files
//   cc_state_trace [-v] -r N SEED    N generated scripts
//   cc_state_trace [-v] -r N SEED T  N steady flows through type byte T
//   cc_state_trace [-v] -f N SEED C  N long flows through congestion type C
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "qovix_universal_transport/zorvat/core/cc_algorithm/pacing_sender.h"
#include "qovix_universal_transport/zorvat/core/connection_stats.h"
#include "testing/transport/send_algorithm_script.h"

using namespace qovix::zorvat;  // NOLINT(build/namespaces): a tool's own file

namespace {

struct Hash {
  uint64_t value = 1469598103934665603ull;
  void add(const std::string& text) {
    for (unsigned char c : text) value = (value ^ c) * 1099511628211ull;
    value = (value ^ '\n') * 1099511628211ull;
  }
};

std::string state(PacingSender& sender, const ConnectionStats& stats, int64_t now,
                  uint32_t in_flight) {
  char line[512];
  std::snprintf(line, sizeof(line),
                "w=%u ss=%u slow=%d rec=%d pace=%lld est=%lld target=%lld until=%lld "
                "sss=%llu ssl=%llu ssb=%llu loss=%llu",
                sender.GetCongestionWindow(), sender.GetSlowStartThreshold(),
                sender.InSlowStart() ? 1 : 0, sender.InRecovery() ? 1 : 0,
                static_cast<long long>(sender.PacingRate().ToBitsPerSecond()),
                static_cast<long long>(sender.BandwidthEstimate().ToBitsPerSecond()),
                static_cast<long long>(sender.TargetSendingRate().ToBitsPerSecond()),
                static_cast<long long>(sender.TimeUntilSend(now, in_flight, true).ToMilliseconds()),
                static_cast<unsigned long long>(stats.slowstart_packets_sent),
                static_cast<unsigned long long>(stats.slowstart_packets_lost),
                static_cast<unsigned long long>(stats.slowstart_bytes_lost),
                static_cast<unsigned long long>(stats.tcp_loss_events));
  // The pacing sender's own text is empty: the wrapped one's tells its
  // mode, rounds and minimum RTT.
  return std::string(line) + " " + sender.GetDebugState() + " " + sender.sender()->GetDebugState();
}

// Through the fuzz target's own driver.
void replay(const std::string& label, const std::vector<uint8_t>& data, bool verbose) {
  Hash hash;
  size_t steps = 0;
  const bool ran = qovix::testing::runSendAlgorithmScript(
      data.data(), data.size(), [&](const qovix::testing::SendAlgorithmStep& step) {
        const std::string line = state(step.sender, step.stats, step.now_ms, step.in_flight);
        if (verbose) std::printf("%s %zu %s\n", label.c_str(), steps, line.c_str());
        hash.add(line);
        ++steps;
      });
  if (!ran) return;
  std::printf("%s steps=%zu hash=%016llx\n", label.c_str(), steps,
              static_cast<unsigned long long>(hash.value));
}

uint64_t g_seed = 0;
uint32_t nextRandom() {
  g_seed = g_seed * 6364136223846793005ull + 1442695040888963407ull;
  return static_cast<uint32_t>(g_seed >> 33);
}

void put(std::vector<uint8_t>* out, uint8_t op, uint8_t a, uint8_t b, uint8_t c) {
  out->insert(out->end(), {op, a, b, c});
}

// Odd scripts: random bytes. Even ones: a steady flow (one packet sent and
// the oldest acknowledged at a time, RTT samples, the clock moving forward)
// with rare losses, timeouts and clock steps back, which keeps the window
// senders past slow start where most of their acknowledgements go. A
// `forced` type byte (0-255) makes every script a steady flow of that type.
std::vector<uint8_t> generated(uint32_t index, int forced) {
  std::vector<uint8_t> out;
  // Half the steady flows go through Cubic, a quarter through Reno.
  const uint8_t type = static_cast<uint8_t>(nextRandom());
  if (forced >= 0) {
    out.push_back(static_cast<uint8_t>(forced));
  } else {
    out.push_back(index % 2 == 1 || index % 8 == 6 ? type : index % 8 == 2 ? 1 : 0);
  }
  const uint32_t steps = 50 + nextRandom() % 1500;
  if (forced < 0 && index % 2 == 1) {
    for (uint32_t i = 0; i < 4 * steps; ++i) out.push_back(static_cast<uint8_t>(nextRandom()));
    return out;
  }
  const uint8_t size = static_cast<uint8_t>(100 + nextRandom() % 30);  // 1001 .. 1291 bytes
  for (uint32_t i = 0; i < steps; ++i) {
    const uint32_t r = nextRandom() % 1000;
    const uint8_t x = static_cast<uint8_t>(nextRandom());
    if (r < 330) {
      put(&out, 0, static_cast<uint8_t>(r % 3 == 0 ? 1 : 0), size, 1);
    } else if (r < 700) {
      // One acknowledgement (sometimes two) of the oldest, sometimes another.
      put(&out, 1, r % 17 == 0 ? 2 : 1, r % 23 == 0 ? x : 0,
          static_cast<uint8_t>(r % 29 == 0 ? x : size));
    } else if (r < 850) {
      put(&out, 3, static_cast<uint8_t>(5 + x % 20), x, 0);
    } else if (r < 980) {
      put(&out, 4, static_cast<uint8_t>(x % 3), 0, 0);
    } else if (r < 993) {
      put(&out, 2, static_cast<uint8_t>(1 + 4 * (x % 8)), x, 0);
    } else if (r < 996) {
      put(&out, 4, 250, static_cast<uint8_t>(x % 50), 0);
    } else {
      put(&out, 5, x, x, x);
    }
  }
  return out;
}

// Long steady flows the scripts cannot express: every step sends a packet
// (now and then a burst) and acknowledges the one sent `lag` steps before
// with its receive time, some events also losing another packet still in
// flight; RTT samples and a clock of about 1 ms per 4 steps, sometimes
// stalling or jumping, for tens of seconds (BBR's PROBE_RTT, recovery and
// the loss statistic's periods). The state is hashed after every event.
void flows(uint32_t count, int32_t type, bool verbose) {
  for (uint32_t k = 0; k < count; ++k) {
    qovix::testing::ManualTransportServices clock;
    clock.now_ms = 1000;
    RttStats rtt;
    ConnectionStats stats;
    qovix::testing::CountingRandom random;
    std::unique_ptr<SendAlgorithm> inner =
        CreateSendAlgorithm(&clock, &rtt, nullptr, type, &random, &stats, 20);
    if (inner == nullptr) return;
    PacingSender sender(std::move(inner), TimeDelta::FromMilliseconds(1), 10);
    const uint32_t steps = 20000 + nextRandom() % 40000;
    const uint32_t lag = 5 + nextRandom() % 60;
    const uint32_t size = 1000 + nextRandom() % 300;
    std::vector<uint32_t> outstanding;
    uint32_t next = 1;
    uint32_t in_flight = 0;
    Hash hash;
    const std::string label = "flow" + std::to_string(type) + ":" + std::to_string(k);
    for (uint32_t i = 0; i < steps; ++i) {
      const uint32_t r = nextRandom() % 1000;
      const uint32_t burst = r < 20 ? 1 + r % 6 : 1;
      for (uint32_t b = 0; b < burst; ++b) {
        sender.OnPacketSent(clock.now_ms, in_flight, PacketNumber(next), size, true);
        outstanding.push_back(next++);
        in_flight += size;
      }
      if (r < 995 && i % 4 == 0) clock.now_ms += r < 30 ? r % 7 * 20 : 1;
      if (outstanding.size() <= lag) continue;
      rtt.AddRttSample(static_cast<int64_t>(lag) / 4 + 20 + static_cast<int64_t>(r % 9), 0,
                       clock.now_ms);
      AckedPacketVector acked(1);
      acked[0] = AckedPacket{PacketNumber(outstanding.front()), size,
                             r % 50 == 0 ? -1 : static_cast<int64_t>(clock.now_ms) - 10, 0};
      outstanding.erase(outstanding.begin());
      LostPacketVector lost;
      if (r >= 960 && outstanding.size() > 2) {
        const size_t at = r % (outstanding.size() - 1);
        lost.push_back(LostPacket{PacketNumber(outstanding[at]), size});
        outstanding.erase(outstanding.begin() + static_cast<std::ptrdiff_t>(at));
      }
      const uint32_t prior = in_flight;
      in_flight -= size * static_cast<uint32_t>(acked.size() + lost.size());
      sender.OnCongestionEvent(true, prior, clock.now_ms, acked, lost);
      if (r % 97 == 0) sender.OnPendingData(clock.now_ms, r * 40);
      const std::string line = state(sender, stats, clock.now_ms, in_flight);
      if (verbose) std::printf("%s %u %s\n", label.c_str(), i, line.c_str());
      hash.add(line);
    }
    std::printf("%s steps=%u hash=%016llx\n", label.c_str(), steps,
                static_cast<unsigned long long>(hash.value));
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  int i = 1;
  if (i < argc && std::strcmp(argv[i], "-v") == 0) {
    verbose = true;
    ++i;
  }
  if (i + 2 < argc && std::strcmp(argv[i], "-r") == 0) {
    const uint32_t count = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    g_seed = std::strtoull(argv[i + 2], nullptr, 10);
    const int forced = i + 3 < argc ? std::atoi(argv[i + 3]) % 256 : -1;
    const std::string label = forced >= 0 ? "type" + std::to_string(forced) + ":" : "random:";
    for (uint32_t k = 0; k < count; ++k) {
      const std::vector<uint8_t> data = generated(k, forced);
      replay(label + std::to_string(k), data, verbose);
    }
    return 0;
  }
  if (i + 3 < argc && std::strcmp(argv[i], "-f") == 0) {
    g_seed = std::strtoull(argv[i + 2], nullptr, 10);
    flows(static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10)),
          static_cast<int32_t>(std::strtol(argv[i + 3], nullptr, 10)), verbose);
    return 0;
  }
  for (; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
    replay(argv[i], data, verbose);
  }
  return 0;
}
