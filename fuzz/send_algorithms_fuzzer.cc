// Arbitrary sequences of sends, acknowledgements (with arbitrary receive
// times), losses, RTT samples and clock steps, forward and back, into each
// built sender (Cubic, Reno, PCC, BBRv1, BBRv2, the system's own and the
// delay-based types 4 to 6) behind the pacing wrapper. After every step the
// rates must not be negative; nothing may crash or divide by zero.
//
// Input: the first byte picks the sender; then 4-byte steps (op, a, b, c).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_algorithm.h"
#include "testing/transport/send_algorithm_script.h"

using namespace qovix::zorvat;  // NOLINT(build/namespaces): a fuzzer's own file

namespace {

void checkRate(Bandwidth rate) {
  if (rate.ToBitsPerSecond() < 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool ran = qovix::testing::runSendAlgorithmScript(
      data, size, [](const qovix::testing::SendAlgorithmStep& step) {
        // The delay-based senders never target below their 10 kbit/s floor.
        if (step.type >= kWebRTCGoogCC && step.type <= kWebRTCPCC &&
            step.sender.TargetSendingRate().ToBitsPerSecond() < 10000) {
          abort();
        }
        checkRate(step.sender.PacingRate());
        checkRate(step.sender.BandwidthEstimate());
        (void)step.sender.TimeUntilSend(step.now_ms, step.in_flight, true);
        (void)step.sender.GetDebugState();
      });
  // Every type the first byte picks has a sender.
  if (!ran) abort();
  return 0;
}
