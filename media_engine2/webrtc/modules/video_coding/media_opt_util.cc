#include "media_engine2/webrtc/modules/video_coding/media_opt_util.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "media_engine2/webrtc/modules/video_coding/utility/simulcast_rate_allocator.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace {

constexpr float kLossFilterAlpha = 0.9999f;
constexpr int kMaxTemporalLayers = 4;
constexpr int64_t kLossHistoryMaxAgeMs = 10000;
constexpr int kMaxProtectionFactor = 128;
constexpr int kMinDeltaFactorMultiPacket = 51;  // 20 % of 255
constexpr float kResolutionReferencePixels = 704.0f * 576.0f;

// NaN counts as 0; everything else is clamped into [lo, hi].
template <typename T>
T Saturate(double value) {
  if (std::isnan(value)) return 0;
  const double lo = static_cast<double>(std::numeric_limits<T>::min());
  const double hi = static_cast<double>(std::numeric_limits<T>::max());
  if (value <= lo) return std::numeric_limits<T>::min();
  if (value >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

struct Knot {
  int loss;
  float value;
};

// Piecewise-linear curve through `knots` (sorted by loss), flat after the last.
template <size_t N>
uint8_t Interpolate(const Knot (&knots)[N], int loss) {
  if (loss <= knots[0].loss) return static_cast<uint8_t>(knots[0].value);
  for (size_t i = 1; i < N; ++i) {
    if (loss <= knots[i].loss) {
      const float t = static_cast<float>(loss - knots[i - 1].loss) /
                      static_cast<float>(knots[i].loss - knots[i - 1].loss);
      const float v = knots[i - 1].value + t * (knots[i].value - knots[i - 1].value);
      return static_cast<uint8_t>(std::lround(v));
    }
  }
  return static_cast<uint8_t>(knots[N - 1].value);
}

// Rows are rate indexes (5 kbit per frame apart, resolution-corrected), columns
// the loss 0..128 in 1/255ths. Low rates get gentle protection that tops out
// early (a few packets per frame cannot carry much parity); from row 5 on every
// row reaches the cap of 127, sooner the higher the rate.
std::array<uint8_t, kFecRateTableSize> BuildFecRateTable() {
  std::array<uint8_t, kFecRateTableSize> table{};
  static constexpr uint8_t kTopRowStart[12] = {0, 13, 27, 40, 54, 54, 67, 76, 76, 76, 85, 85};
  static constexpr float kLowRowEnd[5] = {51, 78, 88, 100, 115};
  for (int row = 0; row < kFecRateTableRows; ++row) {
    for (int loss = 0; loss < kFecRateTableColumns; ++loss) {
      uint8_t v = 0;
      if (row == 0) {
        static constexpr Knot kRow0[] = {{11, 0}, {60, 39}, {120, 51}};
        v = Interpolate(kRow0, loss);
      } else if (row == 1) {
        static constexpr Knot kRow1[] = {{6, 0}, {60, 65}, {128, 78}};
        v = Interpolate(kRow1, loss);
      } else if (row < 5) {
        const float end = kLowRowEnd[row];
        const Knot k[] = {{2, 0}, {50, 0.8f * end}, {128, end}};
        v = Interpolate(k, loss);
      } else if (row < kFecRateTableRows - 1) {
        // The loss at which the row reaches 127: 120 at row 5 down to 30 at 48.
        const int knee = 120 - (row - 5) * 90 / 43;
        const Knot k[] = {{0, 0}, {knee * 3 / 10, 0.65f * 127}, {knee, 127}};
        v = Interpolate(k, loss);
      } else if (loss < 12) {
        v = kTopRowStart[loss];
      } else {
        static constexpr Knot kTopRowTail[] = {{11, 85}, {28, 127}};
        v = Interpolate(kTopRowTail, loss);
      }
      table[row * kFecRateTableColumns + loss] = std::min<uint8_t>(v, 127);
    }
  }
  return table;
}

int ClampLayers(int num_layers) { return std::max(1, std::min(num_layers, kMaxTemporalLayers)); }

}  // namespace

uint8_t FecRateTableEntry(int index) {
  static const std::array<uint8_t, kFecRateTableSize> kTable = BuildFecRateTable();
  if (index < 0 || index >= kFecRateTableSize) return 0;
  return kTable[index];
}

uint8_t ConvertFECRate(uint8_t rate) {
  if (rate >= 255) return 255;
  const double converted = 255.0 * rate / (255.0 - rate) + 0.5;
  return Saturate<uint8_t>(std::min(255.0, converted));
}

VCMNackMethod::VCMNackMethod() { type_ = kNack; }

bool VCMNackMethod::UpdateParameters(const VCMProtectionParameters* /*parameters*/) {
  effective_packet_loss_ = 0;
  return true;
}

VCMFecMethod::VCMFecMethod() { type_ = kFec; }

int VCMFecMethod::BitsPerFrame(const VCMProtectionParameters* parameters) {
  // Layer counts outside 1..4 would trip the allocator's table lookup.
  const int layers = ClampLayers(parameters->numLayers);
  const float share = GetTemporalRateAllocation(layers, 0);
  const float base_frame_rate =
      std::max(1.0f, parameters->frameRate * std::pow(0.5f, static_cast<float>(layers - 1)));
  const float bits = share * parameters->bitRate / base_frame_rate;
  if (std::isnan(bits)) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Bits per frame is not a number; no FEC.";
    return 0;
  }
  return Saturate<int>(bits);
}

bool VCMFecMethod::ProtectionFactor(const VCMProtectionParameters* parameters) {
  int loss = Saturate<uint8_t>(255.0 * parameters->lossPr);
  if (loss == 0) {
    protection_factor_k_ = 0;
    protection_factor_d_ = 0;
    return true;
  }
  const float pixels =
      static_cast<float>(parameters->codecWidth) * static_cast<float>(parameters->codecHeight);
  // A zero frame size would make the factor infinite; treat it as the reference.
  const float resolution_factor =
      pixels > 0 ? 1.0f / std::pow(pixels / kResolutionReferencePixels, 0.3f) : 1.0f;
  const int bits_per_frame = BitsPerFrame(parameters);
  const double payload_bits = 8.0 * std::max(1, max_payload_size_);
  const int avg_packets = Saturate<int>(1000.0 * bits_per_frame / payload_bits + 1.5);
  const int effective_rate = Saturate<uint16_t>(resolution_factor * bits_per_frame);
  const int rate_index = std::max(0, std::min((effective_rate - 5) / 5, kFecRateTableRows - 1));
  loss = std::min(loss, kMaxProtectionFactor);

  int d = FecRateTableEntry(rate_index * kFecRateTableColumns + loss);
  if (avg_packets > 1) d = std::max(d, kMinDeltaFactorMultiPacket);
  d = std::min(d, kMaxProtectionFactor);
  protection_factor_d_ = static_cast<uint8_t>(d);

  const int delta_packets = Saturate<int>(parameters->packetsPerFrame + 0.5);
  const int key_packets = Saturate<int>(parameters->packetsPerFrameKey + 0.5);
  const int boost = delta_packets > 0 ? std::max(2, key_packets / delta_packets) : 2;
  const int64_t boosted = static_cast<int64_t>(boost) * effective_rate;
  const int64_t key_index_raw = 1 + (boosted - 5) / 5;
  const int key_rate_index =
      static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(key_index_raw, 49)));
  const int scaled_d = std::min(kMaxProtectionFactor, Saturate<int>(scale_protection_key_ * d));
  const int key_table = FecRateTableEntry(
      std::min(key_rate_index * kFecRateTableColumns + loss, kFecRateTableSize - 1));
  const int k = std::min(kMaxProtectionFactor, std::max({loss, scaled_d, key_table}));
  protection_factor_k_ = static_cast<uint8_t>(k);

  const double packets = 1.0 + (1000.0 * bits_per_frame / payload_bits + 0.5);
  const double generated = 0.5 + d * packets / 255.0;
  corr_fec_cost_ = 1.0f;
  if (generated < 1.1 && d < 85) corr_fec_cost_ = 0.5f;
  if (generated < 0.9 && d < 85) corr_fec_cost_ = 0.0f;
  return true;
}

bool VCMFecMethod::UpdateParameters(const VCMProtectionParameters* parameters) {
  ProtectionFactor(parameters);
  effective_packet_loss_ = 0;
  protection_factor_k_ = ConvertFECRate(protection_factor_k_);
  protection_factor_d_ = ConvertFECRate(protection_factor_d_);
  return true;
}

VCMNackFecMethod::VCMNackFecMethod(int64_t low_rtt_nack_threshold_ms,
                                   int64_t high_rtt_nack_threshold_ms)
    : low_rtt_nack_threshold_ms_(low_rtt_nack_threshold_ms),
      high_rtt_nack_threshold_ms_(high_rtt_nack_threshold_ms) {
  type_ = kNackFec;
}

bool VCMNackFecMethod::ProtectionFactor(const VCMProtectionParameters* parameters) {
  VCMFecMethod::ProtectionFactor(parameters);
  // At low RTT retransmission alone repairs delta frames in time.
  if (low_rtt_nack_threshold_ms_ == -1 || parameters->rtt < low_rtt_nack_threshold_ms_) {
    protection_factor_d_ = 0;
  }
  return true;
}

bool VCMNackFecMethod::BitRateTooLowForFec(const VCMProtectionParameters* parameters) const {
  const int64_t bytes_per_frame = 125LL * BitsPerFrame(parameters);
  const int pixels = parameters->codecWidth * parameters->codecHeight;
  int limit = 1000;
  if (pixels < 101377) {
    limit = 400;
  } else if (pixels <= 307200) {
    limit = 700;
  }
  return bytes_per_frame < limit && parameters->numLayers <= 2 && parameters->rtt < 200;
}

bool VCMNackFecMethod::UpdateParameters(const VCMProtectionParameters* parameters) {
  ProtectionFactor(parameters);
  effective_packet_loss_ = 0;
  const int layers = ClampLayers(parameters->numLayers);
  if (parameters->numLayers > 2) {
    max_frames_fec_ = 1;
  } else {
    const double frames = static_cast<double>(parameters->frameRate) /
                              std::pow(2.0, static_cast<double>(layers - 1)) * 2.0 *
                              static_cast<double>(parameters->rtt) / 1000.0 +
                          0.5;
    max_frames_fec_ =
        std::isnan(frames) ? 1 : static_cast<int>(std::max(1.0, std::min(frames, 6.0)));
  }
  if (BitRateTooLowForFec(parameters)) {
    protection_factor_k_ = 0;
    protection_factor_d_ = 0;
  }
  protection_factor_k_ = ConvertFECRate(protection_factor_k_);
  protection_factor_d_ = ConvertFECRate(protection_factor_d_);
  return true;
}

VCMLossBandMethod::VCMLossBandMethod() { type_ = kLossBands; }

bool VCMLossBandMethod::ProtectionFactor(const VCMProtectionParameters* parameters) {
  // The second band (factor 43) sits between two equal thresholds and never
  // applies; the list keeps its shape so the bands can be tuned.
  static constexpr float kThresholds[] = {0.04f, 0.04f, 0.15f, 0.30f};
  static constexpr uint8_t kFactors[] = {0, 43, 65, 86};
  uint8_t factor = 127;
  for (size_t i = 0; i < 4; ++i) {
    if (parameters->lossPr < kThresholds[i]) {
      factor = kFactors[i];
      break;
    }
  }
  protection_factor_k_ = factor;
  protection_factor_d_ = factor;
  return true;
}

VCMLossProtectionLogic::VCMLossProtectionLogic(int64_t now_ms)
    : last_packet_per_frame_update_t_(now_ms),
      last_packet_per_frame_update_t_key_(now_ms),
      loss_pr255_(kLossFilterAlpha),
      packets_per_frame_(kLossFilterAlpha),
      packets_per_frame_key_(kLossFilterAlpha) {}

VCMLossProtectionLogic::~VCMLossProtectionLogic() { Release(); }

void VCMLossProtectionLogic::SetMethod(int type) {
  if (selected_method_ && selected_method_->Type() == type) return;
  switch (type) {
    case kNack:
      selected_method_ = std::make_unique<VCMNackMethod>();
      break;
    case kFec:
      selected_method_ = std::make_unique<VCMFecMethod>();
      break;
    case kNackFec:
      selected_method_ = std::make_unique<VCMNackFecMethod>(20, -1);
      break;
    case kLossBands:
      selected_method_ = std::make_unique<VCMLossBandMethod>();
      break;
    case kNone:
      selected_method_.reset();
      break;
    default:
      break;
  }
  if (selected_method_) UpdateMethod();
}

bool VCMLossProtectionLogic::UpdateMethod() {
  if (!selected_method_) return false;
  current_parameters_.rtt = rtt_;
  current_parameters_.lossPr = loss_pr_;
  current_parameters_.bitRate = bit_rate_;
  current_parameters_.packetsPerFrame = packets_per_frame_.filtered();
  current_parameters_.packetsPerFrameKey = packets_per_frame_key_.filtered();
  current_parameters_.frameRate = frame_rate_;
  current_parameters_.keyFrameSize = key_frame_size_;
  current_parameters_.fecRateDelta = fec_rate_delta_;
  current_parameters_.fecRateKey = fec_rate_key_;
  current_parameters_.codecWidth = codec_width_;
  current_parameters_.codecHeight = codec_height_;
  current_parameters_.numLayers = num_layers_;
  return selected_method_->UpdateParameters(&current_parameters_);
}

void VCMLossProtectionLogic::UpdateMaxLossHistory(uint8_t loss_pr255, int64_t now_ms) {
  if (loss_pr_history_[0].time_ms >= 0 &&
      now_ms - loss_pr_history_[0].time_ms < kLossPrShortFilterWinMs) {
    short_max_loss_pr255_ = std::max(short_max_loss_pr255_, loss_pr255);
    return;
  }
  if (loss_pr_history_[0].time_ms == -1) {
    short_max_loss_pr255_ = loss_pr255;
  } else {
    for (int i = kLossPrHistorySize - 1; i > 0; --i) loss_pr_history_[i] = loss_pr_history_[i - 1];
  }
  if (short_max_loss_pr255_ == 0) short_max_loss_pr255_ = loss_pr255;
  loss_pr_history_[0].loss_pr255 = short_max_loss_pr255_;
  loss_pr_history_[0].time_ms = now_ms;
  short_max_loss_pr255_ = 0;
}

uint8_t VCMLossProtectionLogic::MaxFilteredLossPr(int64_t now_ms) const {
  uint8_t max_found = short_max_loss_pr255_;
  for (const LossEntry& entry : loss_pr_history_) {
    if (entry.time_ms == -1 || now_ms - entry.time_ms > kLossHistoryMaxAgeMs) break;
    max_found = std::max(max_found, entry.loss_pr255);
  }
  return max_found;
}

uint8_t VCMLossProtectionLogic::FilteredLoss(int64_t now_ms, int filter_mode, uint8_t loss_pr255) {
  UpdateMaxLossHistory(loss_pr255, now_ms);
  loss_pr255_.Apply(static_cast<float>(now_ms - last_pr_update_t_), loss_pr255);
  last_pr_update_t_ = now_ms;
  switch (filter_mode) {
    case kAvgFilter:
      return Saturate<uint8_t>(loss_pr255_.filtered() + 0.5);
    case kMaxFilter:
      return MaxFilteredLossPr(now_ms);
    default:
      return loss_pr255;
  }
}

void VCMLossProtectionLogic::UpdatePacketsPerFrame(float n_packets, int64_t now_ms) {
  packets_per_frame_.Apply(static_cast<float>(now_ms - last_packet_per_frame_update_t_), n_packets);
  last_packet_per_frame_update_t_ = now_ms;
}

void VCMLossProtectionLogic::UpdatePacketsPerFrameKey(float n_packets, int64_t now_ms) {
  packets_per_frame_key_.Apply(static_cast<float>(now_ms - last_packet_per_frame_update_t_key_),
                               n_packets);
  last_packet_per_frame_update_t_key_ = now_ms;
}

void VCMLossProtectionLogic::UpdateFrameSize(uint16_t width, uint16_t height) {
  codec_width_ = width;
  codec_height_ = height;
}

void VCMLossProtectionLogic::UpdateNumLayers(int num_layers) {
  num_layers_ = num_layers == 0 ? 1 : num_layers;
}

int VCMLossProtectionLogic::SelectedType() const {
  return selected_method_ ? selected_method_->Type() : kNone;
}

void VCMLossProtectionLogic::Release() { selected_method_.reset(); }

}  // namespace webrtc
