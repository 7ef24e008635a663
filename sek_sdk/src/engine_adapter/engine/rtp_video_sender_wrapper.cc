#include "sek_sdk/src/engine_adapter/engine/rtp_video_sender_wrapper.h"

#include <utility>

#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"

namespace qovix {
namespace rtc {

namespace {

// An interval counts only once both ends were stamped: images from a source
// that does not stamp them would otherwise add the clock's whole reading.
void addIfStamped(util::AtomicStats& stats, int64_t begin_ms, int64_t end_ms) {
  if (begin_ms <= 0 || end_ms < begin_ms) return;
  stats.add(end_ms - begin_ms);
}

}  // namespace

RtpVideoSenderWrapper::RtpVideoSenderWrapper(uint32_t ssrc, webrtc::Clock* clock,
                                             std::shared_ptr<StatsCollector> collector)
    : ssrc_(ssrc),
      clock_(clock != nullptr ? clock : webrtc::RealTimeClock()),
      collector_(std::move(collector)) {
  if (collector_ != nullptr) collector_->addRtpVideoSender(this);
}

RtpVideoSenderWrapper::~RtpVideoSenderWrapper() {
  if (collector_ != nullptr) collector_->removeRtpVideoSender(this);
}

webrtc::RtpVideoSender* RtpVideoSenderWrapper::takeInner() {
  return std::exchange(inner_, nullptr);
}

void RtpVideoSenderWrapper::addTimings(const webrtc::EncodedImage& image) {
  commons::MutexLock lock(&mutex_);
  addIfStamped(record_.encode, image.encode_start_ms, image.encode_finish_ms);
  addIfStamped(record_.captureToEncoded, image.frame_path_times[0], image.encode_finish_ms);
  // A different number of filters makes the old per-position figures
  // meaningless, so the list starts over.
  if (image.processing_intervals.size() != record_.processing.size()) {
    record_.processing = std::vector<util::AtomicStats>(image.processing_intervals.size());
  }
  for (size_t i = 0; i < image.processing_intervals.size(); ++i) {
    const webrtc::FrameInterval& interval = image.processing_intervals[i];
    addIfStamped(record_.processing[i], interval.begin_ms, interval.end_ms);
  }
}

RtpVideoSenderWrapper::Record RtpVideoSenderWrapper::snapshot() {
  commons::MutexLock lock(&mutex_);
  Record copy = record_;
  copy.ssrc = static_cast<int32_t>(ssrc_);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  if (now_ms - last_reset_ms_ > kPeriodMs) {
    last_reset_ms_ = now_ms;
    record_ = Record();
  }
  return copy;
}

EngineWrapperRecord RtpVideoSenderWrapper::latencyRecord() {
  const Record record = snapshot();
  EngineWrapperRecord out;
  out.streamId = static_cast<uint32_t>(record.ssrc);
  out.capture = record.captureToEncoded;
  out.filters = record.processing;
  out.stages[0] = record.encode;
  return out;
}

webrtc::VideoEncoder::Callback::Result RtpVideoSenderWrapper::OnEncodedFrame(
    const webrtc::EncodedImage& encoded_image, const webrtc::CodecSpecificInfo* codec_specific_info,
    const webrtc::RtpFragmentationHeader* fragmentation) {
  addTimings(encoded_image);
  if (inner_ == nullptr) return Result(Result::ERROR_SEND_FAILED);
  return inner_->OnEncodedFrame(encoded_image, codec_specific_info, fragmentation);
}

void RtpVideoSenderWrapper::ReportDroppedFrame(uint8_t reason) {
  if (inner_ != nullptr) inner_->ReportDroppedFrame(reason);
}

void RtpVideoSenderWrapper::RegisterProcessThread(webrtc::ProcessThread* module_process_thread) {
  if (inner_ != nullptr) inner_->RegisterProcessThread(module_process_thread);
}

void RtpVideoSenderWrapper::DeRegisterProcessThread() {
  if (inner_ != nullptr) inner_->DeRegisterProcessThread();
}

void RtpVideoSenderWrapper::SetActive(bool active) {
  if (inner_ != nullptr) inner_->SetActive(active);
}

void RtpVideoSenderWrapper::SetActiveModules(const std::vector<bool>& active_modules) {
  if (inner_ != nullptr) inner_->SetActiveModules(active_modules);
}

bool RtpVideoSenderWrapper::IsActive() { return inner_ != nullptr && inner_->IsActive(); }

void RtpVideoSenderWrapper::OnNetworkAvailability(bool network_available) {
  if (inner_ != nullptr) inner_->OnNetworkAvailability(network_available);
}

std::map<uint32_t, webrtc::RtpState> RtpVideoSenderWrapper::GetRtpStates() const {
  return inner_ != nullptr ? inner_->GetRtpStates() : std::map<uint32_t, webrtc::RtpState>();
}

std::map<uint32_t, webrtc::RtpPayloadState> RtpVideoSenderWrapper::GetRtpPayloadStates() const {
  return inner_ != nullptr ? inner_->GetRtpPayloadStates()
                           : std::map<uint32_t, webrtc::RtpPayloadState>();
}

bool RtpVideoSenderWrapper::FecEnabled() const { return inner_ != nullptr && inner_->FecEnabled(); }

bool RtpVideoSenderWrapper::RsfecEnabled() const {
  return inner_ != nullptr && inner_->RsfecEnabled();
}

bool RtpVideoSenderWrapper::NackEnabled() const {
  return inner_ != nullptr && inner_->NackEnabled();
}

void RtpVideoSenderWrapper::DeliverRtcp(const uint8_t* packet, size_t length) {
  if (inner_ != nullptr) inner_->DeliverRtcp(packet, length);
}

void RtpVideoSenderWrapper::ProtectionRequest(const webrtc::FecProtectionParams* delta_params,
                                              const webrtc::FecProtectionParams* key_params,
                                              uint32_t* sent_video_rate_bps,
                                              uint32_t* sent_nack_rate_bps,
                                              uint32_t* sent_fec_rate_bps) {
  if (inner_ == nullptr) return;
  inner_->ProtectionRequest(delta_params, key_params, sent_video_rate_bps, sent_nack_rate_bps,
                            sent_fec_rate_bps);
}

void RtpVideoSenderWrapper::SetMaxRtpPacketSize(size_t max_rtp_packet_size) {
  if (inner_ != nullptr) inner_->SetMaxRtpPacketSize(max_rtp_packet_size);
}

void RtpVideoSenderWrapper::OnBitrateAllocationUpdated(
    const webrtc::VideoBitrateAllocation& bitrate) {
  if (inner_ != nullptr) inner_->OnBitrateAllocationUpdated(bitrate);
}

void RtpVideoSenderWrapper::SetEndToEndTimeEnabled(bool enabled) {
  if (inner_ != nullptr) inner_->SetEndToEndTimeEnabled(enabled);
}

}  // namespace rtc
}  // namespace qovix
