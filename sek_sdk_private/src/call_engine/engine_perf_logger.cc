#include "sek_sdk_private/src/call_engine/engine_perf_logger.h"

#include <arpa/inet.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/ping/pinger.h"
#include "sek_sdk/src/utils/system/cpu_usage.h"
#include "sek_sdk/src/utils/system/system_info.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_types/tarv_result.h"

namespace qovix {
namespace rtc {
namespace {

constexpr int32_t kSet = 0;
constexpr int32_t kMaximum = 1;
constexpr uint32_t kLogLines = commons::kLogDebug;
constexpr int kPingCounter = 120;

bool isMobile(int32_t type) {
  return type == kNetworkMobile2G || type == kNetworkMobile3G || type == kNetworkMobile4G;
}

// Global unicast IPv6 (2000::/3).
bool isGlobalUnicastIpv6(const std::string& text) {
  if (text.empty()) return false;
  in6_addr v6{};
  if (inet_pton(AF_INET6, commons::stripZoneSuffix(text).c_str(), &v6) != 1) return false;
  return (v6.s6_addr[0] & 0xE0) == 0x20;
}

bool pingable(const std::string& target) { return isDottedIpv4(target) && target != "0.0.0.0"; }

uint8_t clampByte(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// The network engine's ICMP pinger; runs on that engine's thread.
class SystemGatewayPinger : public IGatewayPinger {
 public:
  explicit SystemGatewayPinger(std::unique_ptr<commons::Pinger> pinger)
      : pinger_(std::move(pinger)) {}
  int addAddress(const std::string& address, int interval_ms) override {
    commons::log(commons::kLogInfo, "[ep] add ping address %s", address.c_str());
    return pinger_->addTarget(address, interval_ms);
  }
  void stop() override { pinger_->removeAllTargets(); }

 private:
  std::unique_ptr<commons::Pinger> pinger_;
};

}  // namespace

bool isDottedIpv4(const std::string& text) {
  if (text.empty()) return false;
  int dots = 0;
  for (char c : text) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

EnginePerfSources systemPerfSources(commons::NetworkEngine* engine) {
  EnginePerfSources sources;
  sources.sampleCpu = [](uint32_t* total, uint32_t* application) {
    return commons::sampleCpuUsage(total, application);
  };
  if (engine != nullptr) {
    sources.makePinger =
        [engine](const PingResultCallback& callback) -> std::unique_ptr<IGatewayPinger> {
      std::unique_ptr<commons::Pinger> pinger = commons::createPinger(
          engine,
          [callback](const std::string& address, bool timed_out, int ms) {
            callback(address, timed_out, ms);
          },
          EnginePerfLogger::kPingIntervalMs);
      if (!pinger || !pinger->hasSocket()) {
        // Without ping permission the call goes on without gateway times.
        commons::log(commons::kLogWarning, "[ep] no ICMP socket allowed, gateway pings off");
        return nullptr;
      }
      return std::make_unique<SystemGatewayPinger>(std::move(pinger));
    };
  }
  return sources;
}

EnginePerfLogger::EnginePerfLogger(CallContext& context, EnginePerfSources sources)
    : context_(context), sources_(std::move(sources)) {
  readBattery();
  cores_ = clampByte(sources_.cores ? sources_.cores() : commons::cpuCount());
  context_.counterResetSignal.connect(this, [this] { onCounterReset(); });
  context_.gatewayResponseSignal.connect(
      this, [this](const TarvResult& result) { onGatewayResponse(result); });
  context_.networkChangedSignal.connect(
      this, [this](bool, int32_t, int32_t new_type) { onNetworkChanged(new_type); });
  if (context_.parameters().network.gatewayRtt.value() && sources_.makePinger) {
    pinger_ = sources_.makePinger([this](const std::string& address, bool timed_out, int ms) {
      onPingResult(address, timed_out, ms);
    });
  }
  chooseGatewayTarget();
  if (pinger_) pingIfQualifies(gateway_target_);
  logLevels();
}

EnginePerfLogger::~EnginePerfLogger() {
  // The pinger goes first: no result may reach a half-destroyed log.
  pinger_.reset();
  disconnectAllSignals();
}

void EnginePerfLogger::readBattery() {
  battery_ = sources_.batteryLevel ? clampByte(sources_.batteryLevel()) : kNoBattery;
}

void EnginePerfLogger::addProcessingTime(ProcessingKind kind, int32_t ms) {
  ProcessingTime& time = processing_[kind];
  ++time.frames;
  time.totalMs += ms;
}

void EnginePerfLogger::resetCpuMaxima() {
  max_total_cpu_ = 0;
  max_application_cpu_ = 0;
}

void EnginePerfLogger::chooseGatewayTarget() {
  PerfNetworkInfo info;
  if (sources_.networkInfo) info = sources_.networkInfo();
  std::string target = info.ipv4Gateway;
  if (!commons::isPublicIpv4Address(info.ipv4, info.ipv4Gateway) &&
      isGlobalUnicastIpv6(info.ipv6) && (info.type == kNetworkLan || info.type == kNetworkWifi) &&
      (info.ipv4.empty() || !info.ipv6Gateway.empty())) {
    target = info.ipv6Gateway;
  }
  gateway_target_ = commons::normalizeIpAddress(target);
}

void EnginePerfLogger::pingIfQualifies(const std::string& target) {
  if (pinger_ && pingable(target)) pinger_->addAddress(target, kPingIntervalMs);
}

void EnginePerfLogger::onCounterReset() {
  static const int32_t kIds[] = {26, 27,  144, 30,  145, 32,  33, 34,
                                 35, 105, 106, 107, 108, 119, 120};
  std::vector<CounterEntry> updates;
  for (int32_t id : kIds) updates.push_back({id, 0, kSet});
  context_.counterSignal.emit(updates);
}

void EnginePerfLogger::onGatewayResponse(const TarvResult& result) {
  const std::string& text = result.wanAddress;
  if (result.code != kTarvSuccess || text.empty()) return;
  const bool accepted = pingable(text) || text.find(':') != std::string::npos;
  if (!accepted || !pinger_ || text == second_target_) return;
  PerfNetworkInfo info;
  if (sources_.networkInfo) info = sources_.networkInfo();
  if (isMobile(info.type)) return;
  second_target_ = text;
  pingIfQualifies(second_target_);
}

void EnginePerfLogger::onNetworkChanged(int32_t new_type) {
  if (!pinger_) return;
  pinger_->stop();
  gateway_target_.clear();
  second_target_.clear();
  if (isMobile(new_type)) return;
  chooseGatewayTarget();
  pingIfQualifies(gateway_target_);
}

void EnginePerfLogger::onPingResult(const std::string& address, bool timed_out, int response_ms) {
  const uint32_t value =
      timed_out ? kTimedOutPingMs : static_cast<uint32_t>(std::max(0, response_ms));
  uint32_t* maximum = nullptr;
  if (!gateway_target_.empty() && address == gateway_target_) {
    maximum = &max_gateway_ms_;
  } else if (!second_target_.empty() && address == second_target_) {
    maximum = &max_second_ms_;
  } else {
    return;
  }
  *maximum = std::max(*maximum, value);
  context_.counterSignal.emit(
      std::vector<CounterEntry>{{kPingCounter, static_cast<int32_t>(value), kMaximum}});
}

void EnginePerfLogger::tick(int32_t interval_ms) {
  online_cores_ =
      clampByte(sources_.onlineCores ? sources_.onlineCores() : commons::onlineCpuCount());
  uint32_t total = 0;
  uint32_t application = 0;
  if (sources_.sampleCpu && sources_.sampleCpu(&total, &application)) {
    total_cpu_ = total;
    application_cpu_ = application;
    max_total_cpu_ = std::max(max_total_cpu_, total);
    max_application_cpu_ = std::max(max_application_cpu_, application);
  } else {
    total_cpu_ = application_cpu_ = max_total_cpu_ = max_application_cpu_ = 0;
  }
  const int frequency =
      sources_.cpuFrequencyKhz ? sources_.cpuFrequencyKhz() : commons::cpuCurrentFrequency(0);
  cpu_frequency_khz_ = frequency > 0 ? static_cast<uint32_t>(frequency) : 0;
  readBattery();
  logProcessingTimes(interval_ms);
  updateLevels();

  record_a_ = EnginePerformanceRecord();
  record_b_ = EnginePerformanceRecord();
  context_.enginePerformanceSignalA.emit(record_a_);
  context_.enginePerformanceSignalB.emit(record_b_);

  PerfMeasurements m;
  m.appCpu = application_cpu_;
  m.totalCpu = total_cpu_;
  m.cores = cores_;
  m.onlineCores = online_cores_;
  m.cpuFrequencyKhz = cpu_frequency_khz_;
  m.battery = battery_;
  m.recordAFirst = record_a_.pendingTasks;
  m.recordASecond = record_a_.pickedTasks;
  m.recordAFourth = record_a_.maxWaitMs;
  m.timerJitterMs = timer_jitter_;
  std::copy(std::begin(averages_), std::end(averages_), std::begin(m.averages));
  m.reportCacheSize = sources_.reportCacheSize ? sources_.reportCacheSize() : 0;
  context_.counterSignal.emit(perfCounterUpdates(m));

  if (first_tick_) {
    first_tick_ = false;
  } else {
    logLevels();
  }
}

void EnginePerfLogger::logProcessingTimes(int32_t interval_ms) {
  for (int i = 0; i < 4; ++i) averages_[i] = averagePer50Frames(processing_[i]);
  const int32_t total = processingPerSecond(processing_, interval_ms);
  commons::log(kLogLines,
               "[ep] sdk audio tx/rx time %d/%d video tx/rx time %d/%d ms/50 frames, total %d ms",
               averages_[0], averages_[1], averages_[2], averages_[3], total);
  for (ProcessingTime& time : processing_) time = ProcessingTime();
}

void EnginePerfLogger::updateLevels() {
  recording_levels_.add(recordingLevel(recording_value_));
  playout_levels_.add(recordingLevel(playout_value_));
  commons::log(kLogLines, "[ep] pickup i/o %d/%d timer %d", static_cast<int>(record_a_.maxWaitMs),
               static_cast<int>(record_b_.maxWaitMs), static_cast<int>(timer_jitter_));
  system_levels_.add(
      systemLevel(std::max(record_a_.maxWaitMs, record_b_.maxWaitMs), timer_jitter_));
  cpu_level_ = cpuLevel(total_cpu_);
}

void EnginePerfLogger::logLevels() {
  EnginePerfLogRecord record;
  record.recordingLevel = recording_levels_.level();
  record.playoutLevel = playout_levels_.level();
  record.systemLevel = system_levels_.level();
  record.cpuSlotLevel = cpu_slot_level_;
  std::copy(std::begin(averages_), std::end(averages_), std::begin(record.averages));
  record.videoSentMark = fourth_bytes_[kVideoSent];
  record.videoReceivedMark = fourth_bytes_[kVideoReceived];
  commons::log(kLogLines, "[ep] A/recoding %s A/playout %s S/CPU %s S/throughput %s",
               perfLevelName(record.recordingLevel), perfLevelName(record.playoutLevel),
               perfLevelName(record.cpuSlotLevel), perfLevelName(record.systemLevel));
  last_record_ = record;
  context_.enginePerformanceLogSignal.emit(record);
}

}  // namespace rtc
}  // namespace qovix
