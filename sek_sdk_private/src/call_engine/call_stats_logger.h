#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_STATS_LOGGER_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_STATS_LOGGER_H_

// The statistics logger of one join. Every 2000 ms it reads the traffic of
// the call's worker, derives bit and packet rates, hands a CallStatsRecord to
// the application, refreshes the counter table the statistics collector
// reports (at most every 3-6 s, more often while the call is settling) and
// writes the "**CALL STATS" line every 30 s and once at the end. It keeps the
// latest error and warning codes the application heard (at most 101) and the
// media-relay links' receive samples, from which it computes loss.
//
//   BasicCallStatsLogger logger(context, sources);   // made by the join
//   logger.addAudioBytes(true, 120, false);          // the relay clients
//   logger.flush();                                  // the leave
//
// Thread: the major worker (timer, signals and the clients' additions).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk_private/src/call_engine/call_stats_record.h"
#include "sek_sdk_private/src/call_engine/engine_perf_logger.h"
#include "sek_sdk_private/src/call_engine/report_event_header.h"
#include "sek_sdk_private/src/call_types/call_types.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace commons {
class IoTimer;
}  // namespace commons

namespace rtc {

class CallContext;

// The worker's network engine counters the logger reads.
struct TrafficTotals {
  uint32_t bytesSent = 0;
  uint32_t bytesReceived = 0;
  uint32_t packetsSent = 0;
  uint32_t packetsReceived = 0;
  uint32_t unhandled = 0;
  uint32_t dropped = 0;
};

// Where the logger reads what it does not keep; any entry may be empty.
struct CallStatsSources {
  // Monotonic and wall-clock ms (empty: the system clocks).
  std::function<int64_t()> tickMs;
  std::function<int64_t()> nowMs;
  // The worker's traffic counters (empty: zero). Other calls on the same
  // worker read them too, so the logger counts from its own start rather
  // than resetting them.
  std::function<TrafficTotals()> traffic;
  // The report service's byte total (empty: 0).
  std::function<uint32_t()> reportBytes;
  // Makes the repeating 2000 ms tick timer, owned by the logger (empty or
  // null: ticks only come from tick()).
  std::function<commons::IoTimerPtr(std::function<void()> callback)> makeTickTimer;
  // The call manager's quick-report window (empty: closed).
  std::function<bool()> settling;
  // The packet assembler's two parameters (counters 22, 23); false or
  // empty: not written.
  std::function<bool(uint8_t& first, uint8_t& second)> assemblerParameters;
  // Runs after every tick (the network QoS observer's update).
  std::function<void()> afterTick;
  // The statistics collector's set of loggers.
  std::function<void(CallStatsLogger* logger)> registerLogger;
  std::function<void(CallStatsLogger* logger)> unregisterLogger;
  // What the engine performance log reads (CPU, battery, network, pings).
  EnginePerfSources perf;
};

// What the statistics collector takes for the report servers: the counter
// table and the call's report header at that moment.
struct CounterReport {
  std::vector<CounterPair> counters;
  ReportEventHeader header;
};

class BasicCallStatsLogger : public CallStatsLogger, public SignalSubscriber {
 public:
  static constexpr size_t kMaxCodes = 101;
  static constexpr int64_t kTickMs = 2000;
  static constexpr int64_t kStatsLineMs = 30000;

  BasicCallStatsLogger(CallContext& context, CallStatsSources sources);
  ~BasicCallStatsLogger() override;
  BasicCallStatsLogger(const BasicCallStatsLogger&) = delete;
  BasicCallStatsLogger& operator=(const BasicCallStatsLogger&) = delete;

  void recordCode(int32_t code) override;
  void fillCallStats(CallStatsRecord& record) override;
  // The statistics tick; forced at the leave (flush).
  void tick(bool force);
  void flush() { tick(true); }
  // Counter updates: mode 2 adds, mode 1 raises to the value, mode 0 sets.
  void onCounterUpdates(const std::vector<CounterEntry>& entries);
  void onQualityRecord(const QualityRecord& record);
  // Three values of the transport client, two 16-bit halves each (low
  // first), to counters 544, 548, 546, 545, 547 and 563.
  void onTransportValues(int32_t first, int32_t second, int32_t third);
  // The counter table for the report servers (the statistics collector),
  // with the report header, which is kept as the last one taken.
  CounterReport takeCounterReport();
  // The header of the last report taken; tickMs is -1 before the first.
  const ReportEventHeader& lastReportHeader() const { return last_header_; }
  EnginePerfLogger& perfLogger() { return *perf_; }

  // What the media-relay clients add: peer-packet bytes (sent: message size
  // plus IP and UDP headers; received: as the engine counted them) and media
  // bytes; marked amounts count in the marked totals as well.
  void addSentBytes(uint32_t bytes) { totals_.peerSent += bytes; }
  void addReceivedPeerBytes(uint32_t bytes) { totals_.peerReceived += bytes; }
  // Inline: every media packet of the call passes here.
  void addAudioBytes(bool sent, uint32_t bytes, bool marked) {
    (sent ? totals_.audioSent : totals_.audioReceived) += bytes;
    if (marked) (sent ? totals_.markedAudioSent : totals_.markedAudioReceived) += bytes;
  }
  void addVideoBytes(bool sent, uint32_t bytes, bool marked) {
    (sent ? totals_.videoSent : totals_.videoReceived) += bytes;
    if (marked) (sent ? totals_.markedVideoSent : totals_.markedVideoReceived) += bytes;
  }

  uint64_t sentBytes() const { return totals_.peerSent; }
  uint32_t receivedPeerBytes() const { return totals_.peerReceived; }
  const std::deque<int32_t>& codes() const { return codes_; }
  // A missing counter reads 0.
  int32_t counter(int32_t id) const;
  bool hasCounter(int32_t id) const { return counters_.count(id) != 0; }
  int64_t durationMs() const { return tickMs() - start_tick_ms_; }
  // The timer's lateness at the last tick (ms).
  uint32_t jitter() const { return jitter_; }
  int flushes() const { return flushes_; }
  uint16_t txKBitRate() const { return rates_.tx; }
  uint16_t rxKBitRate() const { return rates_.rx; }
  uint16_t peerSentKBitRate() const { return rates_.peerSent; }
  uint16_t audioSentKBitRate() const { return rates_.audioSent; }
  uint16_t txPacketRate() const { return rates_.txPackets; }

  // "1h2m5s", "1m5s", "5s".
  static std::string formatDuration(uint32_t seconds);
  // "1.512K" for 1536, "2.0M" for 2 MiB, "512" for 512.
  static std::string formatByteSize(uint32_t bytes);

 private:
  struct Totals {
    uint32_t txBytes = 0;
    uint32_t rxBytes = 0;
    uint32_t txPackets = 0;
    uint32_t rxPackets = 0;
    uint32_t peerSent = 0;
    uint32_t peerReceived = 0;
    uint32_t report = 0;
    uint32_t audioSent = 0;
    uint32_t audioReceived = 0;
    uint32_t videoSent = 0;
    uint32_t videoReceived = 0;
    uint32_t markedAudioSent = 0;
    uint32_t markedAudioReceived = 0;
    uint32_t markedVideoSent = 0;
    uint32_t markedVideoReceived = 0;
  };
  struct Rates {
    uint16_t tx = 0;
    uint16_t rx = 0;
    uint16_t txPackets = 0;
    uint16_t rxPackets = 0;
    uint16_t peerSent = 0;
    uint16_t peerReceived = 0;
    uint16_t report = 0;
    uint16_t audioSent = 0;
    uint16_t audioReceived = 0;
    uint16_t videoSent = 0;
    uint16_t videoReceived = 0;
    uint16_t markedAudioSent = 0;
    uint16_t markedVideoSent = 0;
  };

  int64_t tickMs() const;
  int64_t nowMs() const;
  void updateRates(const Totals& snapshot, int64_t interval_ms);
  void refresh(int64_t interval_ms);
  // Loss percentages of windows A (video down), B (video up), C (audio
  // down) and D (audio up), each window emptied.
  void averageQuality(int64_t interval_ms, int32_t (&loss)[4]);
  int32_t averageLoss(std::deque<QualitySample>& window);
  void logCallStats();
  void setCounter(int32_t id, int32_t value) { counters_[id] = value; }

  CallContext& context_;
  CallStatsSources sources_;
  std::unique_ptr<EnginePerfLogger> perf_;
  commons::IoTimerPtr timer_;
  int64_t start_ms_ = 0;
  int64_t start_tick_ms_ = 0;
  uint32_t duration_ = 0;
  Totals totals_;
  Totals report_snapshot_;
  Totals tick_snapshot_;
  Rates rates_;
  TrafficTotals traffic_;
  // The worker's counters when this logger started.
  TrafficTotals traffic_base_;
  int64_t last_tick_ms_ = 0;
  int64_t last_stats_line_ms_ = 0;
  int64_t last_refresh_ms_ = 0;
  uint32_t jitter_ = 0;
  bool transport_mode_ = false;
  uint32_t transport_quality_[2] = {0, 0};
  std::deque<int32_t> codes_;
  std::deque<QualitySample> windows_[4];
  std::unordered_map<int32_t, int32_t> counters_;
  ReportEventHeader last_header_;
  int flushes_ = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_STATS_LOGGER_H_
