#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_MEDIA_OPT_UTIL_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_MEDIA_OPT_UTIL_H_

// How much forward error correction goes on sent video: each protection
// method turns loss, rate, frame rate, frame size and RTT into protection
// factors for key and delta frames, in 1/255ths of the source packets.

#include <cstdint>
#include <memory>

#include "media_engine2/webrtc/rtc_base/exp_filter.h"

namespace webrtc {

enum VCMProtectionMethodEnum {
  kNack = 0,
  kFec = 1,
  kNackFec = 2,
  kLossBands = 3,
  kNone = 4,
};

// Filter modes of VCMLossProtectionLogic::FilteredLoss.
enum FilterPacketLossMode { kNoFilter = 0, kAvgFilter = 1, kMaxFilter = 2 };

constexpr int kFecRateTableRows = 50;
constexpr int kFecRateTableColumns = 129;  // loss 0..128 in 1/255ths
constexpr int kFecRateTableSize = kFecRateTableRows * kFecRateTableColumns;

// Delta-frame protection factor (0..127) by rate index and loss.
uint8_t FecRateTableEntry(int index);

// min(255, 255 x / (255 - x) + 0.5), saturated to 0..255.
uint8_t ConvertFECRate(uint8_t rate);

struct VCMProtectionParameters {
  int64_t rtt = 0;
  float lossPr = 0.0f;
  float bitRate = 0.0f;  // kbps
  float packetsPerFrame = 0.0f;
  float packetsPerFrameKey = 0.0f;
  float frameRate = 0.0f;
  float keyFrameSize = 0.0f;
  uint8_t fecRateDelta = 0;
  uint8_t fecRateKey = 0;
  uint16_t codecWidth = 0;
  uint16_t codecHeight = 0;
  int numLayers = 1;
};

class VCMProtectionMethod {
 public:
  VCMProtectionMethod() = default;
  virtual ~VCMProtectionMethod() = default;
  VCMProtectionMethod(const VCMProtectionMethod&) = delete;
  VCMProtectionMethod& operator=(const VCMProtectionMethod&) = delete;

  virtual bool UpdateParameters(const VCMProtectionParameters* parameters) = 0;
  virtual uint8_t RequiredPacketLossER() { return effective_packet_loss_; }
  virtual uint8_t RequiredProtectionFactorK() { return protection_factor_k_; }
  virtual uint8_t RequiredProtectionFactorD() { return protection_factor_d_; }
  virtual bool RequiredUepProtectionK() { return use_uep_protection_k_; }
  virtual bool RequiredUepProtectionD() { return use_uep_protection_d_; }
  virtual int MaxFramesFec() const { return 1; }

  int Type() const { return type_; }
  float CorrectFecCost() const { return corr_fec_cost_; }

 protected:
  uint8_t effective_packet_loss_ = 0;
  uint8_t protection_factor_k_ = 0;
  uint8_t protection_factor_d_ = 0;
  float scale_protection_key_ = 2.0f;
  int max_payload_size_ = 1460;
  bool use_uep_protection_k_ = false;
  bool use_uep_protection_d_ = false;
  float corr_fec_cost_ = 1.0f;
  int type_ = kNack;
};

class VCMNackMethod : public VCMProtectionMethod {
 public:
  VCMNackMethod();
  bool UpdateParameters(const VCMProtectionParameters* parameters) override;
};

class VCMFecMethod : public VCMProtectionMethod {
 public:
  VCMFecMethod();
  bool UpdateParameters(const VCMProtectionParameters* parameters) override;
  virtual bool ProtectionFactor(const VCMProtectionParameters* parameters);

 protected:
  // Bits (in kbits) per frame of temporal layer 0.
  static int BitsPerFrame(const VCMProtectionParameters* parameters);
};

class VCMNackFecMethod : public VCMFecMethod {
 public:
  VCMNackFecMethod(int64_t low_rtt_nack_threshold_ms, int64_t high_rtt_nack_threshold_ms);
  bool UpdateParameters(const VCMProtectionParameters* parameters) override;
  bool ProtectionFactor(const VCMProtectionParameters* parameters) override;
  int MaxFramesFec() const override { return max_frames_fec_; }
  int64_t high_rtt_nack_threshold_ms() const { return high_rtt_nack_threshold_ms_; }

 private:
  bool BitRateTooLowForFec(const VCMProtectionParameters* parameters) const;

  const int64_t low_rtt_nack_threshold_ms_;
  const int64_t high_rtt_nack_threshold_ms_;
  int max_frames_fec_ = 1;
};

class VCMLossBandMethod : public VCMFecMethod {
 public:
  VCMLossBandMethod();
  bool ProtectionFactor(const VCMProtectionParameters* parameters) override;
};

// Keeps the inputs and the loss filters and runs the selected method. Not
// thread-safe: its owner (the FEC controller) serialises every call.
class VCMLossProtectionLogic {
 public:
  explicit VCMLossProtectionLogic(int64_t now_ms);
  ~VCMLossProtectionLogic();
  VCMLossProtectionLogic(const VCMLossProtectionLogic&) = delete;
  VCMLossProtectionLogic& operator=(const VCMLossProtectionLogic&) = delete;

  void SetMethod(int type);
  bool UpdateMethod();
  void UpdateRtt(int64_t rtt) { rtt_ = rtt; }
  void UpdateBitRate(float bit_rate_kbps) { bit_rate_ = bit_rate_kbps; }
  void UpdateFilteredLossPr(uint8_t packet_loss_enc) { loss_pr_ = packet_loss_enc / 255.0f; }
  uint8_t FilteredLoss(int64_t now_ms, int filter_mode, uint8_t loss_pr255);
  void UpdatePacketsPerFrame(float n_packets, int64_t now_ms);
  void UpdatePacketsPerFrameKey(float n_packets, int64_t now_ms);
  void UpdateKeyFrameSize(float key_frame_size) { key_frame_size_ = key_frame_size; }
  void UpdateFrameSize(uint16_t width, uint16_t height);
  void UpdateNumLayers(int num_layers);
  void UpdateFrameRate(float frame_rate) { frame_rate_ = frame_rate; }
  int SelectedType() const;
  // The selected method, or null.
  VCMProtectionMethod* SelectedMethod() const { return selected_method_.get(); }
  void Release();

  float packets_per_frame() const { return packets_per_frame_.filtered(); }
  float packets_per_frame_key() const { return packets_per_frame_key_.filtered(); }
  float key_frame_size() const { return key_frame_size_; }
  float frame_rate() const { return frame_rate_; }
  const VCMProtectionParameters& current_parameters() const { return current_parameters_; }

 private:
  static constexpr int kLossPrHistorySize = 10;
  static constexpr int64_t kLossPrShortFilterWinMs = 1000;
  struct LossEntry {
    uint8_t loss_pr255 = 0;
    int64_t time_ms = -1;  // -1: empty
  };

  void UpdateMaxLossHistory(uint8_t loss_pr255, int64_t now_ms);
  uint8_t MaxFilteredLossPr(int64_t now_ms) const;

  std::unique_ptr<VCMProtectionMethod> selected_method_;
  VCMProtectionParameters current_parameters_;
  int64_t rtt_ = 0;
  float loss_pr_ = 0.0f;
  float bit_rate_ = 0.0f;
  float frame_rate_ = 0.0f;
  float key_frame_size_ = 0.0f;
  uint8_t fec_rate_key_ = 0;
  uint8_t fec_rate_delta_ = 0;
  int64_t last_pr_update_t_ = 0;
  int64_t last_packet_per_frame_update_t_ = 0;
  int64_t last_packet_per_frame_update_t_key_ = 0;
  rtc::ExpFilter loss_pr255_;
  LossEntry loss_pr_history_[kLossPrHistorySize];
  uint8_t short_max_loss_pr255_ = 0;
  rtc::ExpFilter packets_per_frame_;
  rtc::ExpFilter packets_per_frame_key_;
  uint16_t codec_width_ = 704;
  uint16_t codec_height_ = 576;
  int num_layers_ = 1;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_MEDIA_OPT_UTIL_H_
