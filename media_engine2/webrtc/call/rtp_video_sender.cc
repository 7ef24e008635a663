#include "media_engine2/webrtc/call/rtp_video_sender.h"

#include <algorithm>
#include <string>
#include <utility>

#include "media_engine2/webrtc/api/rtp_transport_controller_send_interface.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec.h"
#include "media_engine2/webrtc/modules/pacing/packet_router.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/flexfec_sender.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extension_map.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "media_engine2/webrtc/modules/utility/source/process_thread.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "media_engine2/webrtc/rtc_base/location.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {
namespace {

constexpr uint16_t kPacketHistorySize = 600;
constexpr int kRtxModeRetransmittedAndRedundant = kRtxRetransmitted | kRtxRedundantPayloads;

size_t SimulcastIndex(const CodecSpecificInfo* info) {
  if (info == nullptr) return 0;
  switch (info->codecType) {
    case kVideoCodecVP8:
      return info->codecSpecific.VP8.simulcastIdx;
    case kVideoCodecH264:
      return info->codecSpecific.H264.simulcast_idx;
    case kVideoCodecGeneric:
    case kVideoCodecMultiplex:
      return info->codecSpecific.generic.simulcast_idx;
    default:
      // VP9 layers and H.265 always go on the first stream.
      return 0;
  }
}

bool PayloadHasPictureId(const std::string& payload_name) {
  const VideoCodecType type = CodecTypeFromName(payload_name);
  return type == kVideoCodecVP8 || type == kVideoCodecVP9;
}

}  // namespace

std::unique_ptr<RtpVideoSender> RtpVideoSender::Create(
    const std::vector<uint32_t>& ssrcs, std::map<uint32_t, RtpState> suspended_ssrcs,
    const std::map<uint32_t, RtpPayloadState>& states, const VideoSendStream::Config::Rtp& rtp,
    const VideoSendStream::Config::Rtcp& rtcp, Transport* send_transport,
    const RtpSenderObservers& observers, RtpTransportControllerSendInterface* transport_controller,
    RtcEventLog* event_log, RateLimiter* retransmission_limiter,
    const RTPSender::VideoSenderFactory& video_sender_factory) {
  std::unique_ptr<RtpVideoSender> sender(
      new RtpVideoSender(std::move(suspended_ssrcs), rtp, transport_controller));
  if (!sender->Init(ssrcs, states, rtcp, send_transport, observers, event_log,
                    retransmission_limiter, video_sender_factory)) {
    return nullptr;
  }
  return sender;
}

RtpVideoSender::RtpVideoSender(std::map<uint32_t, RtpState> suspended_ssrcs,
                               const VideoSendStream::Config::Rtp& rtp,
                               RtpTransportControllerSendInterface* transport_controller)
    : suspended_ssrcs_(std::move(suspended_ssrcs)),
      rtp_config_(rtp),
      transport_controller_(transport_controller) {}

bool RtpVideoSender::Init(const std::vector<uint32_t>& ssrcs,
                          const std::map<uint32_t, RtpPayloadState>& states,
                          const VideoSendStream::Config::Rtcp& rtcp, Transport* send_transport,
                          const RtpSenderObservers& observers, RtcEventLog* event_log,
                          RateLimiter* retransmission_limiter,
                          const RTPSender::VideoSenderFactory& video_sender_factory) {
  CreateFlexfecSender();

  ModuleRtpRtcpImpl::Configuration config;
  config.is_audio = false;
  config.receive_only = false;
  config.use_pacer = rtp_config_.use_pacer;
  config.send_transport = send_transport;
  config.key_frame_request_observer = observers.intra_frame_callback;
  if (transport_controller_ != nullptr) {
    config.bandwidth_observer = transport_controller_->GetBandwidthObserver();
    config.transport_feedback_observer = transport_controller_->transport_feedback_observer();
    config.pacer = transport_controller_->packet_sender();
    config.transport_sequence_allocator = transport_controller_->packet_router();
  }
  config.rtt_observer = observers.rtcp_rtt_stats;
  config.rtcp_packet_counter_observer = observers.rtcp_type_observer;
  config.send_bitrate_observer = observers.bitrate_observer;
  config.frame_count_observer = observers.frame_count_observer;
  config.send_delay_observer = observers.send_delay_observer;
  config.send_packet_observer = observers.send_packet_observer;
  config.overhead_observer = observers.overhead_observer;
  config.event_log = event_log;
  config.retransmission_limiter = retransmission_limiter;
  config.rtcp_video_interval_ms = rtcp.video_report_interval_ms;
  config.rtcp_audio_interval_ms = rtcp.audio_report_interval_ms;
  config.send_end_to_end_time = rtp_config_.end_to_end_time;
  config.video_sender_factory = video_sender_factory;
  config.rsfec_generator_factory = rtp_config_.rsfec.generator_factory;

  const std::vector<uint32_t>& protected_ssrcs = rtp_config_.flexfec.protected_media_ssrcs;
  for (uint32_t ssrc : ssrcs) {
    const bool protected_by_flexfec =
        flexfec_sender_ != nullptr &&
        std::find(protected_ssrcs.begin(), protected_ssrcs.end(), ssrc) != protected_ssrcs.end();
    config.flexfec_sender = protected_by_flexfec ? flexfec_sender_.get() : nullptr;
    std::unique_ptr<ModuleRtpRtcpImpl> module = ModuleRtpRtcpImpl::Create(config);
    module->SetSendingStatus(false);
    module->SetSendingMediaStatus(false);
    module->SetRtcpMode(RtcpMode::kCompound);
    rtp_modules_.push_back(std::move(module));
  }

  {
    rtc::ScopedMutexLock lock(&lock_);
    for (uint32_t ssrc : ssrcs) {
      auto it = states.find(ssrc);
      const RtpPayloadState* state = it != states.end() ? &it->second : nullptr;
      params_.emplace_back(ssrc, state);
      if (state != nullptr) shared_frame_id_ = std::max(shared_frame_id_, state->shared_frame_id);
    }
  }

  if (transport_controller_ != nullptr && transport_controller_->packet_router() != nullptr) {
    for (const auto& module : rtp_modules_) {
      transport_controller_->packet_router()->AddSendRtpModule(module.get(), true);
    }
    added_to_router_ = true;
  }

  if (!RegisterExtensions()) return false;
  ConfigureProtection();
  ConfigureSsrcs();

  if (!rtp_config_.mid.empty()) {
    for (const auto& module : rtp_modules_) module->SetMid(rtp_config_.mid);
  }
  if (!rtp_modules_.empty()) rtp_modules_[0]->SetCname(rtp_config_.c_name.c_str());

  for (const auto& module : rtp_modules_) {
    module->RegisterRtcpStatisticsCallback(observers.rtcp_stats);
    module->RegisterSendStatisticsCallback(observers.rtp_stats);
    module->SetMaxRtpPacketSize(static_cast<size_t>(std::max(0, rtp_config_.max_packet_size)));
    module->RegisterVideoSendPayload(rtp_config_.payload_type, rtp_config_.payload_name.c_str());
  }
  return true;
}

void RtpVideoSender::CreateFlexfecSender() {
  const VideoSendStream::Config::Rtp::Flexfec& flexfec = rtp_config_.flexfec;
  if (flexfec.payload_type < 0) return;
  if (flexfec.ssrc == 0) {
    RTC_LOG(LS_WARNING) << "FlexFEC is enabled, but no FlexFEC SSRC given. "
                           "Therefore disabling FlexFEC.";
    return;
  }
  if (flexfec.protected_media_ssrcs.empty()) {
    RTC_LOG(LS_WARNING) << "FlexFEC is enabled, but no protected media SSRC given. "
                           "Therefore disabling FlexFEC.";
    return;
  }
  if (flexfec.protected_media_ssrcs.size() > 1) {
    RTC_LOG(LS_WARNING)
        << "The supplied FlexfecConfig contained multiple protected media streams, but our "
           "implementation currently only supports protecting a single media stream. To avoid "
           "confusion, disabling FlexFEC completely.";
    return;
  }
  auto it = suspended_ssrcs_.find(flexfec.ssrc);
  const RtpState* state = it != suspended_ssrcs_.end() ? &it->second : nullptr;
  flexfec_sender_ = std::make_unique<FlexfecSender>(
      flexfec.payload_type, flexfec.ssrc, flexfec.protected_media_ssrcs[0], rtp_config_.mid,
      rtp_config_.extensions, RTPSender::FecOrPaddingExtensionSizes(), state, RealTimeClock());
}

bool RtpVideoSender::RegisterExtensions() {
  for (const RtpHeaderExtensionEntry& extension : rtp_config_.extensions) {
    const RtpExtensionType type = StringToRtpExtensionType(extension.uri);
    for (const auto& module : rtp_modules_) {
      if (extension.id < 0 || extension.id > 255 ||
          module->RegisterSendRtpHeaderExtension(type, static_cast<uint8_t>(extension.id)) != 0) {
        RTC_LOG(LS_ERROR) << "RTP header extension " << extension.uri << " with id " << extension.id
                          << " refused; the video send stream is not created.";
        return false;
      }
    }
  }
  return true;
}

void RtpVideoSender::ConfigureProtection() {
  int red_payload_type = rtp_config_.ulpfec.red_payload_type;
  int ulpfec_payload_type = rtp_config_.ulpfec.ulpfec_payload_type;
  const bool nack_enabled = rtp_config_.nack.rtp_history_ms > 0;

  if (field_trial::IsEnabled("WebRTC-DisableUlpFecExperiment")) {
    RTC_LOG(LS_INFO) << "Experiment to disable sending ULPFEC is enabled.";
    red_payload_type = -1;
    ulpfec_payload_type = -1;
  }
  if (flexfec_sender_ != nullptr) {
    if (ulpfec_payload_type >= 0) {
      RTC_LOG(LS_INFO) << "Both FlexFEC and ULPFEC are configured. Disabling ULPFEC.";
    }
    red_payload_type = -1;
    ulpfec_payload_type = -1;
  }
  if (nack_enabled && ulpfec_payload_type >= 0 && !PayloadHasPictureId(rtp_config_.payload_name)) {
    RTC_LOG(LS_WARNING) << "Transmitting payload type without picture ID using NACK+ULPFEC is a "
                           "waste of bandwidth since ULPFEC packets also have to be retransmitted. "
                           "Disabling ULPFEC.";
    red_payload_type = -1;
    ulpfec_payload_type = -1;
  }
  if ((red_payload_type >= 0) != (ulpfec_payload_type >= 0)) {
    RTC_LOG(LS_WARNING) << "Only RED or only ULPFEC enabled, but not both. Disabling both.";
    red_payload_type = -1;
    ulpfec_payload_type = -1;
  }

  for (const auto& module : rtp_modules_) {
    // Without NACK nothing is retransmitted, FEC packets included.
    if (!nack_enabled) module->SetSelectiveRetransmissions(0);
    module->SetStorePacketsStatus(true, kPacketHistorySize);
    module->SetUlpfecConfig(red_payload_type, ulpfec_payload_type);
    module->SetRsfecConfig(rtp_config_.rsfec.payload_type, rtp_config_.rsfec.min_level);
  }
}

void RtpVideoSender::ConfigureSsrcs() {
  for (size_t i = 0; i < rtp_config_.ssrcs.size() && i < rtp_modules_.size(); ++i) {
    const uint32_t ssrc = rtp_config_.ssrcs[i];
    ModuleRtpRtcpImpl* module = rtp_modules_[i].get();
    module->SetSsrc(ssrc);
    auto it = suspended_ssrcs_.find(ssrc);
    if (it != suspended_ssrcs_.end()) module->SetRtpState(it->second);
  }
  if (rtp_config_.rtx.ssrcs.empty()) return;
  for (size_t i = 0; i < rtp_config_.rtx.ssrcs.size() && i < rtp_modules_.size(); ++i) {
    const uint32_t ssrc = rtp_config_.rtx.ssrcs[i];
    ModuleRtpRtcpImpl* module = rtp_modules_[i].get();
    module->SetRtxSsrc(ssrc);
    auto it = suspended_ssrcs_.find(ssrc);
    if (it != suspended_ssrcs_.end()) module->SetRtxState(it->second);
  }
  for (const auto& module : rtp_modules_) {
    module->SetRtxPayloadType(rtp_config_.rtx.payload_type, rtp_config_.payload_type);
    module->SetRtxSendStatus(kRtxModeRetransmittedAndRedundant);
  }
  if (rtp_config_.ulpfec.red_payload_type != -1 && rtp_config_.ulpfec.red_rtx_payload_type != -1) {
    for (const auto& module : rtp_modules_) {
      module->SetRtxPayloadType(rtp_config_.ulpfec.red_rtx_payload_type,
                                rtp_config_.ulpfec.red_payload_type);
    }
  }
}

RtpVideoSender::~RtpVideoSender() {
  if (added_to_router_) {
    for (const auto& module : rtp_modules_) {
      transport_controller_->packet_router()->RemoveSendRtpModule(module.get());
    }
  }
}

VideoEncoder::Callback::Result RtpVideoSender::OnEncodedFrame(
    const EncodedImage& encoded_image, const CodecSpecificInfo* codec_specific_info,
    const RtpFragmentationHeader* fragmentation) {
  rtc::ScopedMutexLock lock(&lock_);
  if (!active_) return Result(Result::ERROR_SEND_FAILED);
  ++shared_frame_id_;
  const size_t index = SimulcastIndex(codec_specific_info);
  if (index >= rtp_modules_.size() || index >= params_.size()) {
    RTC_LOG(LS_WARNING) << "Encoded image for simulcast stream " << index << " of "
                        << rtp_modules_.size() << " refused.";
    return Result(Result::ERROR_SEND_FAILED);
  }
  const VideoPacketHeader header =
      params_[index].GetRtpVideoHeader(encoded_image, codec_specific_info, shared_frame_id_);
  ModuleRtpRtcpImpl* module = rtp_modules_[index].get();
  if (!module->Sending()) return Result(Result::ERROR_SEND_FAILED);
  uint32_t frame_id = 0;
  const bool sent = module->SendOutgoingData(
      encoded_image.frame_type, static_cast<int8_t>(rtp_config_.payload_type),
      encoded_image.rtp_timestamp, encoded_image.capture_time_ms, encoded_image.buffer,
      encoded_image._length, fragmentation, &header, &frame_id);
  if (!sent) return Result(Result::ERROR_SEND_FAILED);
  return Result(Result::OK, frame_id);
}

void RtpVideoSender::ReportDroppedFrame(uint8_t /*reason*/) {}

void RtpVideoSender::RegisterProcessThread(ProcessThread* module_process_thread) {
  module_process_thread_ = module_process_thread;
  for (const auto& module : rtp_modules_) {
    module_process_thread_->AddModule(module.get(),
                                      rtc::SourceLocation("RegisterProcessThread", __FILE__));
  }
}

void RtpVideoSender::DeRegisterProcessThread() {
  if (module_process_thread_ == nullptr) return;
  for (const auto& module : rtp_modules_) module_process_thread_->RemoveModule(module.get());
  module_process_thread_ = nullptr;
}

void RtpVideoSender::SetActive(bool active) {
  rtc::ScopedMutexLock lock(&lock_);
  if (active_ == active) return;
  SetActiveModulesLocked(std::vector<bool>(rtp_modules_.size(), active));
}

void RtpVideoSender::SetActiveModules(const std::vector<bool>& active_modules) {
  rtc::ScopedMutexLock lock(&lock_);
  SetActiveModulesLocked(active_modules);
}

void RtpVideoSender::SetActiveModulesLocked(const std::vector<bool>& active_modules) {
  active_ = false;
  for (size_t i = 0; i < rtp_modules_.size(); ++i) {
    const bool active = i < active_modules.size() && active_modules[i];
    if (active) active_ = true;
    rtp_modules_[i]->SetSendingStatus(active);
    rtp_modules_[i]->SetSendingMediaStatus(active);
  }
}

bool RtpVideoSender::IsActive() {
  rtc::ScopedMutexLock lock(&lock_);
  return IsActiveLocked();
}

bool RtpVideoSender::IsActiveLocked() { return active_ && !rtp_modules_.empty(); }

void RtpVideoSender::OnNetworkAvailability(bool network_available) {
  for (const auto& module : rtp_modules_) {
    module->SetRtcpMode(network_available ? rtp_config_.rtcp_mode : RtcpMode::kOff);
  }
}

std::map<uint32_t, RtpState> RtpVideoSender::GetRtpStates() const {
  std::map<uint32_t, RtpState> states;
  for (size_t i = 0; i < rtp_config_.ssrcs.size() && i < rtp_modules_.size(); ++i) {
    states[rtp_config_.ssrcs[i]] = rtp_modules_[i]->GetRtpState();
  }
  for (size_t i = 0; i < rtp_config_.rtx.ssrcs.size() && i < rtp_modules_.size(); ++i) {
    states[rtp_config_.rtx.ssrcs[i]] = rtp_modules_[i]->GetRtxState();
  }
  if (flexfec_sender_ != nullptr) {
    states[rtp_config_.flexfec.ssrc] = flexfec_sender_->GetRtpState();
  }
  return states;
}

std::map<uint32_t, RtpPayloadState> RtpVideoSender::GetRtpPayloadStates() const {
  rtc::ScopedMutexLock lock(&lock_);
  std::map<uint32_t, RtpPayloadState> states;
  for (const RtpPayloadParams& params : params_) {
    RtpPayloadState state = params.state();
    state.shared_frame_id = shared_frame_id_;
    states[params.ssrc()] = state;
  }
  return states;
}

bool RtpVideoSender::FecEnabled() const {
  return flexfec_sender_ != nullptr || rtp_config_.ulpfec.ulpfec_payload_type >= 0;
}

bool RtpVideoSender::RsfecEnabled() const { return rtp_config_.rsfec.payload_type > 0; }

bool RtpVideoSender::NackEnabled() const { return rtp_config_.nack.rtp_history_ms > 0; }

void RtpVideoSender::DeliverRtcp(const uint8_t* packet, size_t length) {
  for (const auto& module : rtp_modules_) module->IncomingRtcpPacket(packet, length);
}

void RtpVideoSender::ProtectionRequest(const FecProtectionParams* delta_params,
                                       const FecProtectionParams* key_params,
                                       uint32_t* sent_video_rate_bps, uint32_t* sent_nack_rate_bps,
                                       uint32_t* sent_fec_rate_bps) {
  *sent_video_rate_bps = 0;
  *sent_nack_rate_bps = 0;
  *sent_fec_rate_bps = 0;
  for (const auto& module : rtp_modules_) {
    uint32_t total = 0;
    uint32_t video = 0;
    uint32_t fec = 0;
    uint32_t nack = 0;
    module->SetFecParameters(*delta_params, *key_params);
    module->BitrateSent(&total, &video, &fec, &nack);
    *sent_video_rate_bps += video;
    *sent_nack_rate_bps += nack;
    *sent_fec_rate_bps += fec;
  }
}

void RtpVideoSender::SetMaxRtpPacketSize(size_t max_rtp_packet_size) {
  for (const auto& module : rtp_modules_) module->SetMaxRtpPacketSize(max_rtp_packet_size);
}

void RtpVideoSender::OnBitrateAllocationUpdated(const VideoBitrateAllocation& bitrate) {
  rtc::ScopedMutexLock lock(&lock_);
  if (!IsActiveLocked()) return;
  if (rtp_modules_.size() == 1) {
    rtp_modules_[0]->SetVideoBitrateAllocation(bitrate);
    return;
  }
  const std::vector<absl::optional<VideoBitrateAllocation>> layers = bitrate.SplitBySpatialLayer();
  for (size_t i = 0; i < rtp_modules_.size(); ++i) {
    const bool has_layer = i < layers.size() && layers[i].has_value();
    rtp_modules_[i]->SetVideoBitrateAllocation(has_layer ? *layers[i] : VideoBitrateAllocation());
  }
}

void RtpVideoSender::SetEndToEndTimeEnabled(bool enabled) {
  for (const auto& module : rtp_modules_) module->SetSendEndToEndTime(enabled);
}

}  // namespace webrtc
