#include "sek_sdk_private/src/call_engine/lastmile/lastmile_test_controller.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {
namespace {

constexpr uint64_t kEvaluateMs = 2000;
constexpr uint64_t kStageTimeoutMs = 7000;
constexpr uint64_t kUplinkCheckMs = 500;
constexpr uint64_t kDownlinkTickMs = 100;
constexpr uint32_t kPingPongRttUnit = 500;
constexpr float kRisingFactor = 0.3f;

struct Figures {
  uint32_t mean = 0;
  uint32_t deviation = 0;
};

Figures meanOf(const std::vector<uint32_t>& samples) {
  Figures out;
  if (samples.empty()) return out;
  uint64_t sum = 0;
  for (uint32_t s : samples) sum += s;
  const uint64_t count = samples.size();
  out.mean = static_cast<uint32_t>(sum / count);
  uint64_t spread = 0;
  for (uint32_t s : samples) spread += s > out.mean ? s - out.mean : out.mean - s;
  out.deviation = static_cast<uint32_t>(spread / count);
  return out;
}

}  // namespace

LastmileTestController::LastmileTestController(LastmileProbeHost host,
                                               const LastmileProbeConfig& config, bool start_now)
    : host_(std::move(host)),
      clock_(host_.transport.clock),
      probe_uplink_(config.probeUplink),
      probe_downlink_(config.probeDownlink),
      expected_uplink_bps_(config.expectedUplinkBitrate),
      expected_downlink_bps_(config.expectedDownlinkBitrate),
      transport_(host_.transport, this),
      tx_options_{{20, 250}, {20, 500}, {20, 1000}, {10, 1000}, {5, 1000}, {3, 1202}, {2, 1400}} {
  clock_.tick = commons::tickSourceOr(std::move(clock_.tick));
  if (commons::shouldLog(commons::kLogDebug))
    commons::log(commons::kLogDebug,
                 "lastmile probe: LastmileTestController uldetect(%u | %u) dldetect(%u | %u)",
                 static_cast<unsigned>(probe_uplink_), expected_uplink_bps_,
                 static_cast<unsigned>(probe_downlink_), expected_downlink_bps_);
  if (start_now) start();
}

LastmileTestController::~LastmileTestController() {
  alive_.reset();
  timer_.reset();
}

void LastmileTestController::start() {
  if (started_) return;
  started_ = true;
  // Armed before the server is asked for: a host that answers at once
  // reaches onDetectionReady inside prepare(), and that stage's timer must
  // stay.
  waiting_reply_ = true;
  armTimer(kEvaluateMs);
  transport_.prepare();
}

void LastmileTestController::armTimer(uint64_t ms) {
  timer_.reset();
  if (clock_.makeTimer) timer_ = clock_.makeTimer(ms, [this] { evaluateBwe(); });
}

uint32_t LastmileTestController::detectBps(int rampup_phase) {
  static const uint32_t kRates[] = {100000, 200000, 400000, 800000, 1600000, 3202128, 5600000};
  if (rampup_phase < 0 || rampup_phase > kLastRampupPhase) {
    commons::log(commons::kLogError, "Lastmile test getCurDetectBps rampupPhase_(%u) out of range",
                 static_cast<unsigned>(rampup_phase));
    return kMaxBps;
  }
  return kRates[rampup_phase];
}

void LastmileTestController::onDetectionReady() {
  commons::log(commons::kLogDebug, "lastmile probe: onDetectionReady");
  measurements_.clearSamples();
  uplink_recv_bps_.clear();
  phase_ = kDetectPingPong;
  uint32_t bps = expected_uplink_bps_;
  uint32_t period = 2;
  if (bps <= 400000) {
    period = 20;
  } else if (bps <= 800000) {
    period = 10;
  } else if (bps <= 1600000) {
    period = 5;
  } else if (bps <= 3200000) {
    period = 3;
  } else if (bps > kMaxBps) {
    commons::log(commons::kLogWarning, "Lastmile test getTxOptionsByBps bps(%u) out of range", bps);
    bps = kMaxBps;
  }
  const uint32_t bytes = bps / ((1000 / period) * 8);
  ping_interval_ms_ = static_cast<uint16_t>(period);
  const int result = transport_.startPingPong(period, static_cast<uint16_t>(bytes));
  if (result != 0) {
    commons::log(commons::kLogError, "Failed start pingpong test with %d", result);
    endWithFailure();
    return;
  }
  waiting_reply_ = true;
  armTimer(kEvaluateMs);
}

void LastmileTestController::onDetectionPong(uint32_t /*seq*/, uint64_t echo_ms, uint64_t server_ms,
                                             uint16_t /*length*/) {
  if (phase_ == kDetectNone) {
    commons::log(commons::kLogError, "Recv DetectionPong in DetectionStat phase");
    return;
  }
  if (measurements_.pongs().empty()) {
    waiting_reply_ = false;
    armTimer(kEvaluateMs);
  }
  measurements_.addPong(echo_ms, server_ms, clock_.tick());
}

void LastmileTestController::onDetectionData(uint32_t seq, uint16_t length) {
  switch (phase_) {
    case kDetectPingPong:
      if (measurements_.downlinkSeqCount() == 0) {
        waiting_reply_ = false;
        armTimer(kEvaluateMs);
      }
      measurements_.addDownlinkSeq(seq);
      break;
    case kDetectDownlinkBwe: {
      const uint64_t now = clock_.tick();
      if (!measurements_.downlinkWindowOpen()) {
        waiting_reply_ = false;
        armTimer(kDownlinkTickMs);
      }
      measurements_.addDownlinkData(length, now);
      break;
    }
    case kDetectNone:
      commons::log(commons::kLogError, "Recv DetectionData in kDetectNone phase");
      break;
    default:
      break;
  }
}

void LastmileTestController::onDetectionStat(uint32_t /*value*/, uint32_t /*stat0*/,
                                             uint32_t /*stat1*/, uint32_t stat2) {
  if (phase_ == kDetectNone) {
    commons::log(commons::kLogError, "Recv DetectionStat in DetectionStat phase");
    return;
  }
  if (stat2 == 0) return;
  if (uplink_recv_bps_.empty()) {
    waiting_reply_ = false;
    armTimer(kUplinkCheckMs);
  }
  if (uplink_recv_bps_.size() >= LastmileMeasurements::kMaxBpsSamples) return;
  // The server's kbps figure is not trusted to fit once turned into bps.
  constexpr uint32_t kLargestKbps = std::numeric_limits<uint32_t>::max() / 1000;
  uplink_recv_bps_.push_back(std::min(stat2, kLargestKbps) * 1000);
}

void LastmileTestController::onDetectionResponse(int mode, int result,
                                                 const LastmileMap* /*details*/) {
  commons::log(commons::kLogDebug, "lastmile probe: onDetectionResponse mode %d, result %d", mode,
               result);
  switch (result) {
    case 0:
      return;
    case 1:
    case 4:
      endWith(3);
      return;
    case 2:
    case 3:
      endWith(2);
      return;
    default:
      commons::log(commons::kLogError, "lastmile probe test unkonwn response = %u",
                   static_cast<unsigned>(result));
      return;
  }
}

void LastmileTestController::evaluateBwe() {
  switch (phase_) {
    case kDetectNone:
      measurements_.setDuallinkLossrate(100);
      endWithFailure();
      return;
    case kDetectPingPong:
      if (waiting_reply_) {
        measurements_.setDuallinkLossrate(100);
        endWithFailure();
        return;
      }
      evaluatePingPongPhase();
      return;
    case kDetectUplinkBwe: {
      if (waiting_reply_) {
        endWith(2);
        return;
      }
      const int check = checkUplinkBweFinished();
      if (check == 0) {
        transport_.stop();
        commons::log(commons::kLogDebug, "lastmile probe: uplink bwe finished");
        downlinkStep();
      } else if (check == 2) {
        rampup_phase_ = std::min(rampup_phase_ + 1, kLastRampupPhase);
        if (startUplinkBwe() != 0) endWithFailure();
      } else if (check != 1) {
        commons::log(commons::kLogError,
                     "Lastmile detect wrong checkUplinkBweFinished return value");
      }
      return;
    }
    case kDetectDownlinkBwe:
      if (waiting_reply_) {
        endWith(2);
        return;
      }
      evaluateDownlinkBwePhase();
      return;
    default:
      return;
  }
}

void LastmileTestController::evaluatePingPongPhase() {
  if (transport_.state() == LastmileProbeTransport::kPingPong) {
    transport_.stop();
    measurements_.calculateRtt();
    if (measurements_.rtt() > kPingPongRttUnit)
      keep_limit_ = static_cast<uint16_t>(measurements_.rtt() / kPingPongRttUnit);
    measurements_.calculateJitter();
    measurements_.calculateDuallinkLoss(transport_.pingsSent(), ping_interval_ms_);
    if (!reportQuality()) return;
    rampup_phase_ = 0;
    if (startDownlinkBwe(2000) != 0) endWithFailure();
    return;
  }
  if (transport_.state() == LastmileProbeTransport::kDownlinkDetecting) {
    transport_.stop();
    measurements_.calcAndUpdateDownlinkLossrate();
    measurements_.calcAndUpdateUplinkLossrate();
    if (probe_uplink_) {
      phase_ = kDetectUplinkBwe;
      rampup_phase_ = 0;
      keep_count_ = 0;
      if (startUplinkBwe() != 0) endWithFailure();
      return;
    }
    downlinkStep();
  }
}

void LastmileTestController::evaluateDownlinkBwePhase() {
  measurements_.calculateDownlinkBps(clock_.tick());
  if (tick_count_ % 10 != 0) {
    ++tick_count_;
    return;
  }
  const int check = checkDownlinkBweFinished();
  int started = 0;
  if (check == 0) {
    transport_.stop();
    commons::log(commons::kLogDebug, "lastmile probe: downlink bwe finished");
    endWith(1);
    return;
  }
  if (check == 1) {
    started = startDownlinkBwe(1000);
  } else if (check == 2) {
    rampup_phase_ = std::min(rampup_phase_ + 1, kLastRampupPhase);
    started = startDownlinkBwe(1000);
  } else {
    commons::log(commons::kLogError, "Lastmile detect wrong checkDownlinkBweFinished return value");
  }
  if (started != 0) {
    endWithFailure();
    return;
  }
  ++tick_count_;
}

void LastmileTestController::downlinkStep() {
  if (!probe_downlink_) {
    endWith(1);
    return;
  }
  phase_ = kDetectDownlinkBwe;
  rampup_phase_ = 0;
  keep_count_ = 0;
  if (startDownlinkBwe(1000) != 0) endWithFailure();
}

int LastmileTestController::startUplinkBwe() {
  if (rampup_phase_ < 0 || rampup_phase_ > kLastRampupPhase) {
    commons::log(commons::kLogError, "Lastmile test getTxOptions rampupPhase(%u) out of range",
                 static_cast<unsigned>(rampup_phase_));
    commons::log(commons::kLogError, "startUplinkBwe with wrong rampup phase.");
    return errorResult(kErrFailed);
  }
  const TxOption& option = tx_options_[static_cast<size_t>(rampup_phase_)];
  const int result = transport_.startUplinkDetection(kLastmileUplinkValue, option.intervalMs,
                                                     static_cast<uint16_t>(option.packetBytes));
  if (result != 0) {
    commons::log(commons::kLogError, "Failed startUplinkBwe with %d", result);
    return result;
  }
  waiting_reply_ = true;
  armTimer(kStageTimeoutMs);
  return 0;
}

int LastmileTestController::startDownlinkBwe(uint32_t duration_ms) {
  const uint32_t bps = detectBps(rampup_phase_);
  commons::log(commons::kLogInfo, "startDownlinkBwe bps = %u, duration = %u", bps, duration_ms);
  uint32_t kbps = bps / 1000;
  if (phase_ == kDetectPingPong)
    kbps = expected_downlink_bps_ < 1000 ? 50 : expected_downlink_bps_ / 1000;
  const int result = transport_.startDownlinkDetection(kbps, duration_ms);
  if (result != 0) {
    commons::log(commons::kLogError, "Failed startDownlinkBwe with %d", result);
    return result;
  }
  waiting_reply_ = true;
  armTimer(kStageTimeoutMs);
  return 0;
}

int LastmileTestController::checkUplinkBweFinished() {
  if (uplink_recv_bps_.empty()) return 1;
  std::vector<uint32_t> samples;
  samples.swap(uplink_recv_bps_);
  const bool debug = commons::shouldLog(commons::kLogDebug);
  if (debug)
    for (uint32_t s : samples)
      commons::log(commons::kLogDebug, "lastmile probe: uplink voetRecvbps %u", s);
  const uint32_t send = detectBps(rampup_phase_);
  const Figures f = meanOf(samples);
  if (debug) {
    commons::log(commons::kLogDebug, "lastmile probe: uplink curSendBps = %u", send);
    commons::log(commons::kLogDebug, "lastmile probe: mean = %u, meanDeviation = %u", f.mean,
                 f.deviation);
  }
  if (f.mean >= expected_uplink_bps_) {
    uplink_bwe_ = expected_uplink_bps_;
    return 0;
  }
  if (f.mean >= kMaxBps) {
    uplink_bwe_ = kMaxBps;
    return 0;
  }
  if (pre_uplink_recv_bps_ == 0) {
    pre_uplink_recv_bps_ = f.mean;
    pre_uplink_send_bps_ = send;
    return 2;
  }
  if (f.mean == 0) {
    commons::log(commons::kLogError, "Lastmile probe test DownlinkBwe recv mean = 0");
    return 1;
  }
  const float recv_factor = static_cast<float>(f.mean) / static_cast<float>(pre_uplink_recv_bps_);
  const float send_factor = static_cast<float>(send) / static_cast<float>(pre_uplink_send_bps_);
  const float factor = recv_factor / send_factor;
  if (debug)
    commons::log(commons::kLogDebug,
                 "lastmile probe: uplink presend/prerecv = %u/%u, send/recv = %u/%u, factor %f = "
                 "%f/%f",
                 pre_uplink_send_bps_, pre_uplink_recv_bps_, send, f.mean,
                 static_cast<double>(factor), static_cast<double>(recv_factor),
                 static_cast<double>(send_factor));
  if (factor > kRisingFactor) {
    if (rampup_phase_ < kLastRampupPhase) {
      commons::log(commons::kLogDebug, "lastmile probe: uplink bwe rising");
      pre_uplink_recv_bps_ = f.mean;
      pre_uplink_send_bps_ = send;
      keep_count_ = 0;
      return 2;
    }
    if (keep_count_ < keep_limit_) {
      uplink_bwe_ = std::max(uplink_bwe_, f.mean);
      ++keep_count_;
      return 1;
    }
    uplink_bwe_ = f.mean;
    return 0;
  }
  if (keep_count_ < keep_limit_) {
    commons::log(commons::kLogDebug, "lastmile probe: uplink bwe keep");
    ++keep_count_;
    return 1;
  }
  commons::log(commons::kLogDebug, "lastmile probe: uplink bwe stop");
  uplink_bwe_ = f.mean;
  return 0;
}

int LastmileTestController::checkDownlinkBweFinished() {
  std::vector<uint32_t> samples = measurements_.takeClientRecvBps();
  if (samples.empty()) {
    commons::log(commons::kLogDebug,
                 "lastmile probe: checkDownlinkBweFinished clientRecvBps_ is empty");
    return 1;
  }
  const bool debug = commons::shouldLog(commons::kLogDebug);
  if (debug)
    for (uint32_t s : samples)
      commons::log(commons::kLogDebug, "lastmile probe: downlink clientRecvBps_ %u", s);
  const uint32_t send = detectBps(rampup_phase_);
  const Figures f = meanOf(samples);
  if (debug) {
    commons::log(commons::kLogDebug, "lastmile probe: downlink curSendBps = %u", send);
    commons::log(commons::kLogDebug, "lastmile probe: mean = %u, meanDeviation = %u", f.mean,
                 f.deviation);
  }
  if (f.mean >= expected_downlink_bps_) {
    downlink_bwe_ = expected_downlink_bps_;
    return 0;
  }
  if (f.mean >= kMaxBps) {
    downlink_bwe_ = kMaxBps;
    return 0;
  }
  if (pre_downlink_recv_bps_ == 0) {
    pre_downlink_recv_bps_ = f.mean;
    pre_downlink_send_bps_ = send;
    return 2;
  }
  if (f.mean == 0) {
    commons::log(commons::kLogError, "Lastmile probe test DownlinkBwe recv mean = 0");
    commons::log(commons::kLogDebug, "lastmile probe: recvMean = 0");
    return 1;
  }
  const float recv_factor = static_cast<float>(f.mean) / static_cast<float>(pre_downlink_recv_bps_);
  const float send_factor = static_cast<float>(send) / static_cast<float>(pre_downlink_send_bps_);
  const float factor = recv_factor / send_factor;
  if (debug)
    commons::log(commons::kLogDebug,
                 "lastmile probe: downlink bps presend/prerecv = %u/%u, send/recv = %u/%u, factor "
                 "%f = %f/%f",
                 pre_downlink_send_bps_, pre_downlink_recv_bps_, send, f.mean,
                 static_cast<double>(factor), static_cast<double>(recv_factor),
                 static_cast<double>(send_factor));
  if (factor > kRisingFactor) {
    if (rampup_phase_ < kLastRampupPhase) {
      commons::log(commons::kLogDebug, "lastmile probe: downlink bwe rising");
      pre_downlink_recv_bps_ = f.mean;
      pre_downlink_send_bps_ = send;
      keep_count_ = 0;
      return 2;
    }
    downlink_bwe_ = f.mean;
    return 0;
  }
  if (keep_count_ < keep_limit_) {
    commons::log(commons::kLogDebug, "lastmile probe: downlink bwe keep");
    ++keep_count_;
    return 1;
  }
  commons::log(commons::kLogDebug, "lastmile probe: downlink bwe stop");
  downlink_bwe_ = f.mean;
  return 0;
}

bool LastmileTestController::reportQuality() {
  const int32_t network = host_.networkType ? host_.networkType() : 1;
  const int grade = measurements_.qualityGrade(network, waiting_reply_);
  if (!host_.onQuality) return true;
  std::weak_ptr<bool> alive = alive_;
  host_.onQuality(grade);
  return !alive.expired();
}

void LastmileTestController::endWithFailure() {
  if (!reportQuality()) return;
  endWith(3);
}

void LastmileTestController::endWith(int state) {
  result_state_ = state;
  reportResult();
}

void LastmileTestController::reportResult() {
  phase_ = kDetectNone;
  transport_.stop();
  timer_.reset();
  LastmileReport report;
  report.state = result_state_;
  report.uplink.packetLossRate = measurements_.uplinkLossrate();
  report.uplink.jitter = measurements_.uplinkJitter();
  report.uplink.availableBandwidth = probe_uplink_ ? uplink_bwe_ : 0;
  report.downlink.packetLossRate = measurements_.downlinkLossrate();
  report.downlink.jitter = measurements_.downlinkJitter();
  report.downlink.availableBandwidth = probe_downlink_ ? downlink_bwe_ : 0;
  report.rtt = measurements_.rtt();
  if (commons::shouldLog(commons::kLogDebug)) {
    commons::log(commons::kLogDebug, "###################################");
    commons::log(commons::kLogDebug, "## state      : %u", static_cast<unsigned>(report.state));
    commons::log(commons::kLogDebug, "## rtt        : %u ms", report.rtt);
    commons::log(commons::kLogDebug, "## uplink");
    commons::log(commons::kLogDebug, "##    lossrate: %u %%", report.uplink.packetLossRate);
    commons::log(commons::kLogDebug, "##    jitter  : %u ms", report.uplink.jitter);
    commons::log(commons::kLogDebug, "##    bwe     : %u bps", report.uplink.availableBandwidth);
    commons::log(commons::kLogDebug, "## downlink");
    commons::log(commons::kLogDebug, "##    lossrate: %u %%", report.downlink.packetLossRate);
    commons::log(commons::kLogDebug, "##    jitter  : %u ms", report.downlink.jitter);
    commons::log(commons::kLogDebug, "##    bwe     : %u bps", report.downlink.availableBandwidth);
    commons::log(commons::kLogDebug, "###################################");
  }
  commons::log(commons::kLogInfo, "report onLastmileProbeResult");
  // Last: the application may end the probe from inside.
  if (host_.onResult) host_.onResult(report);
}

void LastmileTestController::onNetworkChanged(bool ip_layer_changed) {
  commons::log(commons::kLogInfo, "onNetworkChanged ipLayerChanged = %s",
               ip_layer_changed ? "true" : "false");
  if (!ip_layer_changed) return;
  endWith(3);
}

}  // namespace rtc
}  // namespace qovix
