#ifndef TESTING_GOOG_CC_TRACE_GOOG_CC_TRACE_H_
#define TESTING_GOOG_CC_TRACE_GOOG_CC_TRACE_H_

// Recorded feedback traces for comparing the transport's delay-based send
// algorithm (WebRTCSender and its goog_cc controller) with the media
// engine's GoogCc. A trace is recorded once from a closed loop of
// WebRTCSender over the simulated link, following a plan of capacity and
// loss segments; the same trace is then replayed, open loop, into a fresh
// WebRTCSender and into the media engine's controller, and each replay
// gives the target rate over time:
//
//   FeedbackTrace trace = recordFeedbackTrace(plan, 100000);
//   RateSeries ours = replayThroughTransport(trace);
//   RateSeries peer = replayThroughMediaGoogCc(trace);
//   int64_t a = ours.at(30000), b = peer.at(30000);
//
// Both libraries are linked only here (and by the benchmark); the transport
// itself never links the media engine. Single-threaded, simulated time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace qovix {
namespace zorvat {
class WebRTCSender;
}  // namespace zorvat
namespace testing {

// From `start_ms` on, the bottleneck runs at `rate_bps` and loses each
// packet with probability `loss`.
struct TraceSegment {
  int64_t start_ms = 0;
  int64_t rate_bps = 0;
  double loss = 0;
};

struct TracedPacket {
  uint32_t number = 0;
  int64_t send_ms = 0;
  uint32_t size = 0;
};

// One acknowledgement event as the connection hands it to its send
// algorithm: the packets acknowledged, each with the peer's receive time
// (ms), and those declared lost.
struct TraceEvent {
  int64_t time_ms = 0;
  std::vector<std::pair<uint32_t, int64_t>> acked;
  std::vector<uint32_t> lost;
};

// The sends and events in the order the recording loop made them.
struct TraceStep {
  bool is_event = false;
  size_t index = 0;  // into FeedbackTrace::sent or ::events
};

// Step-wise target rate: the value set at a time holds until the next.
class RateSeries {
 public:
  void set(int64_t time_ms, int64_t bps);
  // The target in force at `time_ms`; 0 before the first value.
  int64_t at(int64_t time_ms) const;
  const std::vector<std::pair<int64_t, int64_t>>& points() const { return points_; }

 private:
  std::vector<std::pair<int64_t, int64_t>> points_;
};

struct FeedbackTrace {
  std::vector<TracedPacket> sent;
  std::vector<TraceEvent> events;
  std::vector<TraceStep> steps;
  int64_t end_ms = 0;
  // The recording sender's own target, for checking that a replay sees
  // everything it saw.
  RateSeries recorded_target;
  // Largest bottleneck queue delay while each segment ran, ms.
  std::vector<int64_t> max_queue_ms;
};

// Runs WebRTCSender (mode 0) over the simulated link (20 ms each way, a
// 150,000-byte drop-tail queue) with a source that produces at the target
// rate, for `end_ms` of simulated time. The plan's first segment must start
// at 0.
FeedbackTrace recordFeedbackTrace(const std::vector<TraceSegment>& plan, int64_t end_ms,
                                  uint32_t seed = 7);

// The target of a fresh WebRTCSender given the trace's sends and events;
// `observe`, when given, sees the sender after each step.
using SenderObserver = std::function<void(int64_t time_ms, const zorvat::WebRTCSender& sender)>;
RateSeries replayThroughTransport(const FeedbackTrace& trace,
                                  const SenderObserver& observe = nullptr);

// The target of the media engine's GoogCc given the same sends and
// feedback. As the media engine's send-side controller does, it gets its
// periodic processing every 25 ms, the sends (for its ALR detector), the
// round-trip time as a smoothed and, once a second with the loss counts, as
// a plain update. The round-trip values are the ones the transport's
// controller derives from the same feedback (the propagation round trip
// and the mean of its last 32 values), so that the two differ only in
// their rules.
RateSeries replayThroughMediaGoogCc(const FeedbackTrace& trace);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_GOOG_CC_TRACE_GOOG_CC_TRACE_H_
