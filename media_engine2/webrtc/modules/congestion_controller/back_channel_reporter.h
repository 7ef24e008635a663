#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_BACK_CHANNEL_REPORTER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_BACK_CHANNEL_REPORTER_H_

// The receiving side of the back channel that the sender's own network
// controller reads (bandwidth_core.h has the format): from the packets of
// one stream it writes, every kIntervalMs, a packet map of the sequence
// numbers that arrived or were lost since the last map and a bandwidth
// report of the rate received over the last kRateWindowMs, the loss of the
// packets mapped over the last kLossWindowMs (a single span of a few
// packets would report 0 % or 30 % of a steady 15 %) and the delay the
// packets queued for: the least one-way delay of the interval over the
// least of the last kDelayBaseWindowMs. The sender cuts its rate as that
// delay grows; a path that got longer (another route, a slower link) is no
// queue, and the base follows it within the window.
//
//   BackChannelReporter reporter;
//   reporter.OnPacket(seq, arrival_ms, bytes, send_clock_ms);   // each packet
//   for (const std::string& message : reporter.TakeMessages(now_ms)) send(message);
//
// A gap in the numbers counts as lost only once a later packet has been in
// for kReorderWindowMs, so that a packet overtaken on the way is not taken
// for a lost one. One map per report, of at most kMaxMapPackets: the sender
// takes its round-trip sample from the newest packet of each map, which an
// older map would make stale; the loss of what does not fit is still in the
// report. Thread: one thread at a time (the stream's network thread).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace webrtc {

class BackChannelReporter {
 public:
  static constexpr int64_t kIntervalMs = 100;
  static constexpr int64_t kRateWindowMs = 500;
  static constexpr int64_t kLossWindowMs = 500;
  static constexpr int64_t kDelayBaseWindowMs = 1000;
  static constexpr int64_t kReorderWindowMs = 40;
  static constexpr int kMaxMapPackets = 255;
  // At most this many arrivals wait for a map (a receiver that never takes
  // its messages keeps no more).
  static constexpr size_t kMaxPending = 4096;

  // A packet of the stream: its 16-bit sequence number, arrival, bytes on
  // the wire and the sender's 16-bit clock (ms) when it sent it.
  void OnPacket(uint16_t seq, int64_t arrival_ms, size_t bytes, uint16_t send_clock_ms);
  // The messages due at `now_ms`: none before kIntervalMs passed since the
  // last ones or while nothing arrived; otherwise a packet map (when a span
  // is settled) and a bandwidth report.
  std::vector<std::string> TakeMessages(int64_t now_ms);

  // The message formats, for the writer and its tests.
  static std::string PacketMap(uint32_t start, const std::vector<bool>& arrived);
  static std::string BandwidthReport(uint16_t receive_kbps, uint16_t loss_q15, int32_t delay_ms);

 private:
  // Unwraps 16-bit counters keeping the raw value in the low bits, so that
  // sender and receiver number alike whichever packet each saw first.
  class Unwrapper {
   public:
    int64_t Unwrap(uint16_t value);

   private:
    bool has_last_ = false;
    int64_t last_ = 0;
  };

  Unwrapper seq_unwrapper_;
  Unwrapper clock_unwrapper_;
  // Arrival time by sequence number, from next_seq_ on.
  std::map<int64_t, int64_t> arrivals_;
  bool has_next_ = false;
  int64_t next_seq_ = 0;
  // (arrival, bytes) over the rate window.
  std::deque<std::pair<int64_t, size_t>> window_;
  int64_t window_bytes_ = 0;
  bool arrived_since_report_ = false;
  // (report time, lost, expected) of the maps over the loss window.
  struct Verdicts {
    int64_t at_ms = 0;
    int lost = 0;
    int expected = 0;
  };
  std::deque<Verdicts> verdicts_;
  // The least one-way delay since the last report, and (report time, that
  // least delay) of the reports over the delay base window.
  bool has_delay_ = false;
  int64_t min_delay_ = 0;
  std::deque<std::pair<int64_t, int64_t>> delays_;
  int64_t last_report_ms_ = -1;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_BACK_CHANNEL_REPORTER_H_
