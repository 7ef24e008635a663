#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_ENGINE_PERF_LOGGER_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_ENGINE_PERF_LOGGER_H_

// The call's engine performance log ("[ep]"): CPU load of the process and
// the device, cores, battery, the statistics timer's lateness, worker
// pickup values, audio and video processing times and, with
// "rtc.gateway_rtt", ICMP round trips to the local gateway and to the
// address the channel gateway saw. Every statistics tick turns them into
// quality levels, debug lines and counters of the call's counter table.
//
//   EnginePerfLogger perf(context, sources);   // member of the stats logger
//   perf.addProcessingTime(kAudioSent, 12);    // producers, between ticks
//   perf.setTimerJitter(40);
//   perf.tick(2000);
//
// Thread: the major worker (ticks, signals, ping results).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sek_sdk_private/src/call_engine/engine_perf_levels.h"
#include "sek_sdk_private/src/call_engine/engine_performance_record.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace commons {
class NetworkEngine;
}  // namespace commons

namespace rtc {

class CallContext;
struct TarvResult;

// What the network monitor knows of the current network.
struct PerfNetworkInfo {
  int32_t type = -1;  // the call context's network types
  std::string ipv4;
  std::string ipv4Gateway;
  std::string ipv6;
  std::string ipv6Gateway;
};

// ICMP pings of a few addresses, each every interval; results go to the
// callback the maker was given.
class IGatewayPinger {
 public:
  virtual ~IGatewayPinger() = default;
  virtual int addAddress(const std::string& address, int interval_ms) = 0;
  // Stops and forgets every address.
  virtual void stop() = 0;
};

using PingResultCallback =
    std::function<void(const std::string& address, bool timed_out, int response_ms)>;

// Where the log reads what is not its own; any entry may be empty.
struct EnginePerfSources {
  // Total and application CPU in percent x 100 since the previous sample;
  // empty: no sampler (the CPU values read 0).
  std::function<bool(uint32_t* total, uint32_t* application)> sampleCpu;
  // 0-100, 255 when unknown; empty: 255.
  std::function<int()> batteryLevel;
  // The network monitor's current network; empty: unknown, no addresses.
  std::function<PerfNetworkInfo()> networkInfo;
  // Records in the cache manager's report cache; empty: 0.
  std::function<uint32_t()> reportCacheSize;
  // The gateway pinger; empty or null: no pings.
  std::function<std::unique_ptr<IGatewayPinger>(PingResultCallback callback)> makePinger;
  // Core counts and the first core's frequency (kHz); empty: the system's.
  std::function<int()> cores;
  std::function<int()> onlineCores;
  std::function<int()> cpuFrequencyKhz;
};

// The system's CPU sampler and a pinger on `engine` (none when `engine` is
// null or the system refuses ICMP sockets, which is logged once).
EnginePerfSources systemPerfSources(commons::NetworkEngine* engine);

// A dotted IPv4 address: only digits and dots, exactly three dots.
bool isDottedIpv4(const std::string& text);

class EnginePerfLogger : public SignalSubscriber {
 public:
  enum ProcessingKind { kAudioSent = 0, kAudioReceived = 1, kVideoSent = 2, kVideoReceived = 3 };
  static constexpr int kPingIntervalMs = 2000;
  static constexpr int kTimedOutPingMs = 10000;
  static constexpr uint8_t kNoBattery = 255;

  EnginePerfLogger(CallContext& context, EnginePerfSources sources);
  ~EnginePerfLogger() override;
  EnginePerfLogger(const EnginePerfLogger&) = delete;
  EnginePerfLogger& operator=(const EnginePerfLogger&) = delete;

  // One statistics tick of `interval_ms`.
  void tick(int32_t interval_ms);

  // What the producers add between ticks.
  void setRecordingValue(int32_t value) { recording_value_ = value; }
  void setPlayoutValue(int32_t value) { playout_value_ = value; }
  void addProcessingTime(ProcessingKind kind, int32_t ms);
  void setTimerJitter(uint32_t ms) { timer_jitter_ = ms; }

  void onCounterReset();
  void onGatewayResponse(const TarvResult& result);
  void onNetworkChanged(int32_t new_type);
  void onPingResult(const std::string& address, bool timed_out, int response_ms);

  // The CPU values (percent x 100) and their maxima since resetCpuMaxima().
  uint32_t totalCpu() const { return total_cpu_; }
  uint32_t applicationCpu() const { return application_cpu_; }
  uint32_t maxTotalCpu() const { return max_total_cpu_; }
  uint32_t maxApplicationCpu() const { return max_application_cpu_; }
  void resetCpuMaxima();
  uint8_t battery() const { return battery_; }
  bool hasPinger() const { return pinger_ != nullptr; }
  const std::string& gatewayTarget() const { return gateway_target_; }
  const std::string& secondTarget() const { return second_target_; }
  // What the last levels line carried.
  const EnginePerfLogRecord& lastRecord() const { return last_record_; }

 private:
  void readBattery();
  void chooseGatewayTarget();
  void pingIfQualifies(const std::string& target);
  void logProcessingTimes(int32_t interval_ms);
  void updateLevels();
  void logLevels();

  CallContext& context_;
  EnginePerfSources sources_;
  int32_t recording_value_ = 0;
  int32_t playout_value_ = 0;
  ProcessingTime processing_[4];
  int32_t averages_[4] = {0, 0, 0, 0};
  uint8_t fourth_bytes_[4] = {0, 0, 0, 0};
  uint32_t total_cpu_ = 0;
  uint32_t application_cpu_ = 0;
  uint32_t max_total_cpu_ = 0;
  uint32_t max_application_cpu_ = 0;
  uint8_t cores_ = 0;
  uint8_t online_cores_ = 0;
  uint8_t battery_ = kNoBattery;
  uint32_t cpu_frequency_khz_ = 0;
  uint32_t timer_jitter_ = 0;
  uint32_t max_gateway_ms_ = 0;
  uint32_t max_second_ms_ = 0;
  EnginePerformanceRecord record_a_;
  EnginePerformanceRecord record_b_;
  LevelHistory recording_levels_;
  LevelHistory playout_levels_;
  LevelHistory system_levels_;
  // Shown in the levels line; nothing sets it yet.
  int cpu_slot_level_ = 0;
  int cpu_level_ = 1;
  bool first_tick_ = true;
  std::unique_ptr<IGatewayPinger> pinger_;
  std::string gateway_target_;
  std::string second_target_;
  EnginePerfLogRecord last_record_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_ENGINE_PERF_LOGGER_H_
