#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender.h"

#include <algorithm>
#include <string>
#include <utility>

#include "media_engine2/webrtc/api/transport.h"
#include "media_engine2/webrtc/logging/rtc_event_log/rtc_event_log.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_log_events.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender_audio.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_utility.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/helpers.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "media_engine2/webrtc/rtc_base/trace_event.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {

namespace {

constexpr size_t kMaxPacketSize = 1500;
constexpr size_t kIpUdpOverhead = 28;
constexpr int64_t kBitrateStatisticsWindowMs = 1000;
constexpr float kBitrateScale = 8000.0f;  // bytes per ms to bits per second
constexpr size_t kFlexfecPacketsToStore = 50;
constexpr uint16_t kMaxInitRtpSeqNumber = 32767;

const char* FrameTypeName(FrameType frame_type) {
  switch (frame_type) {
    case kEmptyFrame:
      return "empty";
    case kAudioFrameSpeech:
      return "audio_speech";
    case kAudioFrameCN:
      return "audio_cn";
    case kVideoFrameKey:
      return "video_key";
    case kVideoFrameDelta:
      return "video_delta";
  }
  return "";
}

}  // namespace

uint16_t RTPSender::RandomStartSequenceNumber() {
  // From the secure source (as the timestamp offsets): a generator seeded
  // with the clock would let an observer predict the numbers.
  return static_cast<uint16_t>(1 + rtc::RandomId32() % kMaxInitRtpSeqNumber);
}

const std::vector<ExtensionSize>& RTPSender::FecOrPaddingExtensionSizes() {
  static const std::vector<ExtensionSize> kSizes = {
      {kRtpExtensionAbsoluteSendTime, AbsoluteSendTime::kValueSizeBytes},
      {kRtpExtensionTransmissionTimeOffset, TransmissionTimeOffset::kValueSizeBytes},
      {kRtpExtensionTransportSequenceNumber, TransportSequenceNumber::kValueSizeBytes},
      {kRtpExtensionPlayoutDelay, PlayoutDelayLimits::kValueSizeBytes},
      {kRtpExtensionMid, 16},
  };
  return kSizes;
}

const std::vector<ExtensionSize>& RTPSender::VideoExtensionSizes() {
  static const std::vector<ExtensionSize> kSizes = {
      {kRtpExtensionAbsoluteSendTime, AbsoluteSendTime::kValueSizeBytes},
      {kRtpExtensionTransmissionTimeOffset, TransmissionTimeOffset::kValueSizeBytes},
      {kRtpExtensionTransportSequenceNumber, TransportSequenceNumber::kValueSizeBytes},
      {kRtpExtensionPlayoutDelay, PlayoutDelayLimits::kValueSizeBytes},
      {kRtpExtensionVideoRotation, VideoOrientation::kValueSizeBytes},
      {kRtpExtensionVideoContentType, VideoContentTypeExtension::kValueSizeBytes},
      {kRtpExtensionVideoTiming, VideoTimingExtension::kValueSizeBytes},
      {kRtpExtensionMid, 16},
      {kRtpExtensionVideoRefFrameNumber, 4},
      {kRtpExtensionVideoFlag, 4},
  };
  return kSizes;
}

RTPSender::RTPSender(const Configuration& config)
    : clock_(config.clock),
      clock_delta_ms_(config.clock->TimeInMilliseconds() - rtc::ClockNowMillis()),
      audio_configured_(config.audio),
      paced_sender_(config.paced_sender),
      transport_sequence_number_allocator_(config.transport_sequence_number_allocator),
      transport_feedback_observer_(config.transport_feedback_observer),
      transport_(config.outgoing_transport),
      frame_count_observer_(config.frame_count_observer),
      send_side_delay_observer_(config.send_side_delay_observer),
      event_log_(config.event_log),
      send_packet_observer_(config.send_packet_observer),
      bitrate_callback_(config.send_bitrate_observer),
      retransmission_rate_limiter_(config.retransmission_rate_limiter),
      overhead_observer_(config.overhead_observer),
      network2_timing_(config.network2_timing),
      send_side_bwe_with_overhead_(field_trial::IsEnabled("WebRTC-SendSideBwe-WithOverhead")),
      unlimited_screenshare_retransmission_(
          field_trial::IsEnabled("WebRTC-UnlimitedScreenshareRetransmission")),
      max_packet_size_(kMaxPacketSize - kIpUdpOverhead),
      total_bitrate_sent_(kBitrateStatisticsWindowMs, kBitrateScale),
      nack_bitrate_sent_(kBitrateStatisticsWindowMs, kBitrateScale),
      packet_history_(config.clock),
      flexfec_packet_history_(config.clock) {
  if (audio_configured_) {
    audio_ = std::make_unique<RTPSenderAudio>(clock_, this);
  } else if (config.video_sender_factory) {
    video_ = config.video_sender_factory(this, config.flexfec_sender);
  }
  timestamp_offset_ = rtc::RandomId32();
  sequence_number_rtx_ = RandomStartSequenceNumber();
  sequence_number_ = RandomStartSequenceNumber();
  if (config.flexfec_sender != nullptr) {
    flexfec_packet_history_.SetStorePacketsStatus(RtpPacketHistory::StorageMode::kStore,
                                                  kFlexfecPacketsToStore);
  }
}

RTPSender::~RTPSender() = default;

int32_t RTPSender::RegisterPayload(const char* payload_name, int8_t payload_type,
                                   uint32_t frequency, size_t channels, uint32_t rate) {
  RTC_DCHECK(payload_name != nullptr);
  rtc::ScopedMutexLock lock(&send_lock_);
  auto it = payload_type_map_.find(payload_type);
  if (it != payload_type_map_.end()) {
    Payload* payload = it->second.get();
    if (!StringCompare(payload->name, payload_name, Payload::kNameSize - 1)) return -1;
    if (audio_configured_ && payload->type_specific.is_audio()) {
      AudioPayload& audio = payload->type_specific.audio_payload();
      if (audio.format.clockrate_hz == static_cast<int>(frequency) &&
          (audio.rate == rate || audio.rate == 0 || rate == 0)) {
        audio.rate = rate;
        return 0;
      }
    }
    if (!audio_configured_ && payload->type_specific.is_video()) return 0;
    return -1;
  }
  std::unique_ptr<Payload> payload;
  int32_t result = 0;
  if (audio_configured_) {
    result = audio_->RegisterAudioPayload(payload_name, payload_type, frequency, channels, rate,
                                          &payload);
  } else {
    if (video_ == nullptr) return -1;
    payload = video_->CreateVideoPayload(payload_name, payload_type);
    if (payload == nullptr) return -1;
  }
  if (payload != nullptr) payload_type_map_[payload_type] = std::move(payload);
  return result;
}

int32_t RTPSender::DeregisterPayload(int8_t payload_type) {
  rtc::ScopedMutexLock lock(&send_lock_);
  return payload_type_map_.erase(payload_type) > 0 ? 0 : -1;
}

int32_t RTPSender::CheckPayloadType(int8_t payload_type, int32_t* video_codec_type) {
  rtc::ScopedMutexLock lock(&send_lock_);
  if (payload_type < 0) {
    RTC_LOG(LS_ERROR) << "Invalid payload_type " << static_cast<int>(payload_type) << ".";
    return -1;
  }
  if (last_payload_type_ == payload_type) {
    if (!audio_configured_ && video_ != nullptr) *video_codec_type = video_->VideoCodecType();
    return 0;
  }
  auto it = payload_type_map_.find(payload_type);
  if (it == payload_type_map_.end()) {
    RTC_LOG(LS_WARNING) << "Payload type " << static_cast<int>(payload_type) << " not registered.";
    return -1;
  }
  const Payload* payload = it->second.get();
  if (!audio_configured_ && payload->type_specific.is_video() && video_ != nullptr) {
    video_->SetVideoCodecType(payload->type_specific.video_payload().video_codec_type);
    *video_codec_type = payload->type_specific.video_payload().video_codec_type;
  }
  return 0;
}

void RTPSender::SetSsrc(uint32_t ssrc) {
  rtc::ScopedMutexLock lock(&send_lock_);
  if (ssrc_ == ssrc) return;
  ssrc_ = ssrc;
  if (!sequence_number_forced_) sequence_number_ = RandomStartSequenceNumber();
}

uint32_t RTPSender::Ssrc() const {
  rtc::ScopedMutexLock lock(&send_lock_);
  return ssrc_.value_or(0);
}

void RTPSender::SetSequenceNumber(uint16_t sequence_number) {
  rtc::ScopedMutexLock lock(&send_lock_);
  sequence_number_forced_ = true;
  sequence_number_ = sequence_number;
}

uint16_t RTPSender::SequenceNumber() const {
  rtc::ScopedMutexLock lock(&send_lock_);
  return sequence_number_;
}

uint16_t RTPSender::AllocateSequenceNumber(uint16_t count) {
  rtc::ScopedMutexLock lock(&send_lock_);
  const uint16_t first = sequence_number_;
  sequence_number_ = static_cast<uint16_t>(sequence_number_ + count);
  return first;
}

uint32_t RTPSender::TimestampOffset() const {
  rtc::ScopedMutexLock lock(&send_lock_);
  return timestamp_offset_;
}

void RTPSender::SetTimestampOffset(uint32_t timestamp) {
  rtc::ScopedMutexLock lock(&send_lock_);
  timestamp_offset_ = timestamp;
}

void RTPSender::SetRtpState(const RtpState& state) {
  rtc::ScopedMutexLock lock(&send_lock_);
  sequence_number_ = state.sequence_number;
  sequence_number_forced_ = true;
  timestamp_offset_ = state.start_timestamp;
  last_rtp_timestamp_ = state.timestamp;
  capture_time_ms_ = state.capture_time_ms;
  last_timestamp_time_ms_ = state.last_timestamp_time_ms;
  media_has_been_sent_ = state.media_has_been_sent;
}

RtpState RTPSender::GetRtpState() const {
  rtc::ScopedMutexLock lock(&send_lock_);
  RtpState state;
  state.sequence_number = sequence_number_;
  state.start_timestamp = timestamp_offset_;
  state.timestamp = last_rtp_timestamp_;
  state.capture_time_ms = capture_time_ms_;
  state.last_timestamp_time_ms = last_timestamp_time_ms_;
  state.media_has_been_sent = media_has_been_sent_;
  return state;
}

void RTPSender::SetRtxState(const RtpState& state) {
  rtc::ScopedMutexLock lock(&send_lock_);
  sequence_number_rtx_ = state.sequence_number;
}

RtpState RTPSender::GetRtxState() const {
  rtc::ScopedMutexLock lock(&send_lock_);
  // The rest stays at the record's defaults (0, -1, -1, false).
  RtpState state;
  state.sequence_number = sequence_number_rtx_;
  state.start_timestamp = timestamp_offset_;
  return state;
}

int64_t RTPSender::LastTimestampTimeMs() const {
  rtc::ScopedMutexLock lock(&send_lock_);
  return last_timestamp_time_ms_;
}

void RTPSender::SetMid(const std::string& mid) {
  rtc::ScopedMutexLock lock(&send_lock_);
  mid_ = mid;
}

void RTPSender::SetCsrcs(const std::vector<uint32_t>& csrcs) {
  rtc::ScopedMutexLock lock(&send_lock_);
  csrcs_ = csrcs;
}

void RTPSender::SetMaxRtpPacketSize(size_t max_packet_size) {
  rtc::ScopedMutexLock lock(&send_lock_);
  max_packet_size_ = max_packet_size;
}

size_t RTPSender::MaxRtpPacketSize() const {
  rtc::ScopedMutexLock lock(&send_lock_);
  return max_packet_size_;
}

void RTPSender::SetSendingMediaStatus(bool enabled) {
  rtc::ScopedMutexLock lock(&send_lock_);
  sending_media_ = enabled;
}

bool RTPSender::SendingMedia() const {
  rtc::ScopedMutexLock lock(&send_lock_);
  return sending_media_;
}

void RTPSender::SetRtxStatus(int mode) {
  rtc::ScopedMutexLock lock(&send_lock_);
  rtx_ = mode;
}

int RTPSender::RtxStatus() const {
  rtc::ScopedMutexLock lock(&send_lock_);
  return rtx_;
}

void RTPSender::SetRtxSsrc(uint32_t ssrc) {
  rtc::ScopedMutexLock lock(&send_lock_);
  ssrc_rtx_ = ssrc;
}

uint32_t RTPSender::RtxSsrc() const {
  rtc::ScopedMutexLock lock(&send_lock_);
  return ssrc_rtx_.value_or(0);
}

void RTPSender::SetRtxPayloadType(int payload_type, int associated_payload_type) {
  rtc::ScopedMutexLock lock(&send_lock_);
  if (payload_type < 0) {
    RTC_LOG(LS_ERROR) << "Invalid RTX payload type: " << payload_type << ".";
    return;
  }
  rtx_payload_type_map_[static_cast<int8_t>(associated_payload_type)] =
      static_cast<int8_t>(payload_type);
}

int32_t RTPSender::RegisterRtpHeaderExtension(RtpExtensionType type, uint8_t id) {
  rtc::ScopedMutexLock lock(&send_lock_);
  return rtp_header_extension_map_.RegisterByType(id, type) ? 0 : -1;
}

bool RTPSender::IsRtpHeaderExtensionRegistered(RtpExtensionType type) const {
  rtc::ScopedMutexLock lock(&send_lock_);
  return rtp_header_extension_map_.IsRegistered(type);
}

int32_t RTPSender::DeregisterRtpHeaderExtension(RtpExtensionType type) {
  rtc::ScopedMutexLock lock(&send_lock_);
  return rtp_header_extension_map_.Deregister(type);
}

size_t RTPSender::RtpHeaderLength() const {
  rtc::ScopedMutexLock lock(&send_lock_);
  return 12 + 4 * csrcs_.size() +
         RtpHeaderExtensionSize(FecOrPaddingExtensionSizes(), rtp_header_extension_map_);
}

bool RTPSender::SendOutgoingData(FrameType frame_type, int8_t payload_type,
                                 uint32_t capture_timestamp, int64_t capture_time_ms,
                                 const uint8_t* payload_data, size_t payload_size,
                                 const RtpFragmentationHeader* fragmentation,
                                 const VideoPacketHeader* video_header,
                                 uint32_t* transport_frame_id_out,
                                 int64_t expected_retransmission_time_ms) {
  uint32_t rtp_timestamp;
  uint32_t ssrc;
  uint16_t sequence_number;
  {
    rtc::ScopedMutexLock lock(&send_lock_);
    rtp_timestamp = timestamp_offset_ + capture_timestamp;
    if (transport_frame_id_out != nullptr) *transport_frame_id_out = rtp_timestamp;
    if (!sending_media_) return true;
    if (!ssrc_) {
      RTC_LOG(LS_ERROR) << "Frame not sent: no SSRC set.";
      return false;
    }
    ssrc = *ssrc_;
    sequence_number = sequence_number_;
    if (!audio_configured_ && video_header != nullptr) {
      last_video_content_type_ = video_header->content_type;
    }
  }

  int32_t video_codec_type = 0;
  if (CheckPayloadType(payload_type, &video_codec_type) != 0) {
    RTC_LOG(LS_ERROR) << "Don't send data with unknown payload type: "
                      << static_cast<int>(payload_type) << ".";
    return false;
  }

  // Encoded frames can come from the application, so a frame of the other
  // kind is refused rather than treated as a programming error.
  const bool audio_frame = frame_type == kAudioFrameSpeech || frame_type == kAudioFrameCN;
  const bool video_frame = frame_type == kVideoFrameKey || frame_type == kVideoFrameDelta;
  if ((audio_frame && !audio_configured_) || (video_frame && audio_configured_)) {
    RTC_LOG(LS_ERROR) << "Frame type " << static_cast<int>(frame_type) << " does not match the "
                      << (audio_configured_ ? "audio" : "video") << " stream.";
    return false;
  }

  bool result;
  if (audio_configured_) {
    rtc::ScopedTraceEvent trace("webrtc", "Audio", "type", FrameTypeName(frame_type));
    result = audio_->SendAudio(frame_type, payload_type, rtp_timestamp, payload_data, payload_size);
  } else {
    if (frame_type == kEmptyFrame) return true;
    if (video_ == nullptr) {
      RTC_LOG(LS_ERROR) << "Video frame not sent: the stream has no video sender.";
      return false;
    }
    if (video_header != nullptr) {
      playout_delay_oracle_.UpdateRequest(ssrc, video_header->playout_delay, sequence_number);
    }
    rtc::ScopedTraceEvent trace("webrtc", "Video", "type", FrameTypeName(frame_type));
    result = video_->SendVideo(video_codec_type, frame_type, payload_type, rtp_timestamp,
                               capture_time_ms, payload_data, payload_size, fragmentation,
                               video_header, expected_retransmission_time_ms);
  }

  if (frame_type == kVideoFrameKey || frame_type == kVideoFrameDelta) {
    FrameCounts counts;
    {
      rtc::ScopedMutexLock lock(&statistics_lock_);
      if (frame_type == kVideoFrameKey) {
        ++frame_counts_.key_frames;
      } else {
        ++frame_counts_.delta_frames;
      }
      counts = frame_counts_;
    }
    if (frame_count_observer_ != nullptr) frame_count_observer_->FrameCountUpdated(counts, ssrc);
  }
  return result;
}

std::unique_ptr<RtpPacketToSend> RTPSender::AllocatePacket() const {
  rtc::ScopedMutexLock lock(&send_lock_);
  if (!ssrc_) {
    RTC_LOG(LS_ERROR) << "Packet not allocated: no SSRC set.";
    return nullptr;
  }
  std::unique_ptr<RtpPacketToSend> packet;
  // Only a spare of today's size: packetizers fill what capacity there is.
  if (spare_packet_ != nullptr && spare_packet_->capacity() == max_packet_size_) {
    packet = std::move(spare_packet_);
    packet->Reset(rtp_header_extension_map_);
  } else {
    spare_packet_.reset();
    packet = std::make_unique<RtpPacketToSend>(rtp_header_extension_map_, max_packet_size_);
  }
  packet->SetSsrc(*ssrc_);
  packet->SetCsrcs(csrcs_);
  // Reserved here, written at send time.
  packet->ReserveExtension<AbsoluteSendTime>();
  packet->ReserveExtension<TransmissionTimeOffset>();
  packet->ReserveExtension<TransportSequenceNumber>();
  packet->ReserveExtension<VideoRefFrameNumber>();
  if (playout_delay_oracle_.send_playout_delay()) {
    packet->SetExtension<PlayoutDelayLimits>(playout_delay_oracle_.playout_delay());
  }
  if (!mid_.empty()) packet->SetExtension<MediaId>(mid_);
  return packet;
}

bool RTPSender::AssignSequenceNumber(RtpPacketToSend* packet) {
  rtc::ScopedMutexLock lock(&send_lock_);
  if (!sending_media_) return false;
  if (!ssrc_) {
    RTC_LOG(LS_ERROR) << "Sequence number not assigned: no SSRC set.";
    return false;
  }
  packet->SetSequenceNumber(sequence_number_++);
  last_packet_marker_bit_ = packet->Marker();
  last_payload_type_ = static_cast<int8_t>(packet->PayloadType());
  last_rtp_timestamp_ = packet->Timestamp();
  capture_time_ms_ = packet->capture_time_ms();
  last_timestamp_time_ms_ = clock_->TimeInMilliseconds();
  return true;
}

RtpPacketHistory* RTPSender::HistoryFor(uint32_t ssrc) {
  {
    rtc::ScopedMutexLock lock(&send_lock_);
    if (ssrc_ == ssrc) return &packet_history_;
  }
  const absl::optional<uint32_t> flexfec_ssrc = FlexfecSsrc();
  if (flexfec_ssrc == ssrc) return &flexfec_packet_history_;
  return nullptr;
}

bool RTPSender::SendToNetwork(std::unique_ptr<RtpPacketToSend> packet,
                              RtpPacketHistory::StorageType storage,
                              RtpPacketSender::Priority priority) {
  RTC_DCHECK(packet != nullptr);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  const int64_t capture_time_ms = packet->capture_time_ms();
  if (capture_time_ms > 0) {
    packet->SetExtension<TransmissionTimeOffset>(
        static_cast<int32_t>((now_ms - capture_time_ms) * 90));
  }
  packet->SetExtension<AbsoluteSendTime>(AbsoluteSendTime::MsTo24Bits(now_ms));

  if (paced_sender_ != nullptr) {
    const uint32_t ssrc = packet->Ssrc();
    const uint16_t sequence_number = packet->SequenceNumber();
    const size_t payload_size = packet->payload_size();
    const int64_t corrected_capture_time_ms = capture_time_ms + clock_delta_ms_;
    const absl::optional<uint32_t> flexfec_ssrc = FlexfecSsrc();
    RtpPacketHistory& history = flexfec_ssrc == ssrc ? flexfec_packet_history_ : packet_history_;
    history.PutRtpPacket(std::move(packet), storage, absl::nullopt);
    paced_sender_->InsertPacket(priority, ssrc, sequence_number, corrected_capture_time_ms,
                                payload_size, false);
    return true;
  }

  PacketOptions options;
  options.is_retransmit = false;
  {
    rtc::ScopedMutexLock lock(&send_lock_);
    if (!AssignTransportSequenceNumber(packet.get(), &options.packet_id)) options.packet_id = -1;
  }
  if (options.packet_id >= 0) {
    AddPacketToTransportFeedback(static_cast<uint16_t>(options.packet_id), *packet,
                                 PacedPacketInfo());
  }
  options.application_data = packet->application_data();
  UpdateDelayStatistics(capture_time_ms, now_ms);
  UpdateOnSendPacket(options.packet_id, capture_time_ms, packet->Ssrc());

  const bool sent = SendPacketToNetwork(*packet, options, PacedPacketInfo());
  if (sent) {
    {
      rtc::ScopedMutexLock lock(&send_lock_);
      media_has_been_sent_ = true;
    }
    UpdateRtpStats(*packet, false, false);
  }
  // Stored even when the transport refused it: a NACK may still bring it.
  if (storage == RtpPacketHistory::kAllowRetransmission) {
    packet_history_.PutRtpPacket(std::move(packet), storage, now_ms);
  } else {
    rtc::ScopedMutexLock lock(&send_lock_);
    spare_packet_ = std::move(packet);
  }
  return sent;
}

bool RTPSender::TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number,
                                 int64_t /*capture_time_ms*/, bool retransmission,
                                 const PacedPacketInfo& pacing_info) {
  if (!SendingMedia()) return true;
  RtpPacketHistory* history = HistoryFor(ssrc);
  if (history == nullptr) return true;
  std::unique_ptr<RtpPacketToSend> packet =
      history->GetPacketAndSetSendTime(sequence_number, false);
  if (packet == nullptr) return true;  // no longer stored
  const bool over_rtx = retransmission && (RtxStatus() & kRtxRetransmitted) != 0;
  return PrepareAndSendPacket(std::move(packet), over_rtx, retransmission, pacing_info);
}

bool RTPSender::PrepareAndSendPacket(std::unique_ptr<RtpPacketToSend> packet, bool send_over_rtx,
                                     bool is_retransmit, const PacedPacketInfo& pacing_info) {
  const int64_t capture_time_ms = packet->capture_time_ms();
  std::unique_ptr<RtpPacketToSend> rtx_packet;
  RtpPacketToSend* packet_to_send = packet.get();
  if (send_over_rtx) {
    rtx_packet = BuildRtxPacket(*packet);
    if (rtx_packet == nullptr) return false;
    packet_to_send = rtx_packet.get();
  }

  const int64_t now_ms = clock_->TimeInMilliseconds();
  packet_to_send->SetExtension<TransmissionTimeOffset>(
      static_cast<int32_t>((now_ms - capture_time_ms) * 90));
  packet_to_send->SetExtension<AbsoluteSendTime>(AbsoluteSendTime::MsTo24Bits(now_ms));
  packet_to_send->set_sent_wall_ms(rtc::WallClockMillis());
  if (packet_to_send->FindExtension(kRtpExtensionVideoTiming).size() ==
      VideoTimingExtension::kValueSizeBytes) {
    // An RTX packet has capture time 0, so its delta saturates.
    const int64_t delta =
        std::min<int64_t>(std::max<int64_t>(now_ms - packet_to_send->capture_time_ms(), 0), 0xFFFF);
    VideoTimingExtension::Write(
        packet_to_send->AllocateExtension(kRtpExtensionVideoTiming,
                                          VideoTimingExtension::kValueSizeBytes),
        static_cast<uint16_t>(delta),
        network2_timing_ ? VideoTimingExtension::kNetwork2TimestampDeltaOffset
                         : VideoTimingExtension::kPacerExitDeltaOffset);
  }

  PacketOptions options;
  options.is_retransmit = is_retransmit || send_over_rtx;
  {
    rtc::ScopedMutexLock lock(&send_lock_);
    if (!AssignTransportSequenceNumber(packet_to_send, &options.packet_id)) options.packet_id = -1;
  }
  if (options.packet_id >= 0) {
    AddPacketToTransportFeedback(static_cast<uint16_t>(options.packet_id), *packet_to_send,
                                 pacing_info);
  }
  options.application_data = packet_to_send->application_data();

  if (!is_retransmit && !send_over_rtx) {
    UpdateDelayStatistics(capture_time_ms, now_ms);
    UpdateOnSendPacket(options.packet_id, capture_time_ms, packet->Ssrc());
  }

  if (!SendPacketToNetwork(*packet_to_send, options, pacing_info)) return false;
  {
    rtc::ScopedMutexLock lock(&send_lock_);
    media_has_been_sent_ = true;
  }
  UpdateRtpStats(*packet_to_send, send_over_rtx, is_retransmit);
  return true;
}

bool RTPSender::AssignTransportSequenceNumber(RtpPacketToSend* packet, int* packet_id) {
  if (!rtp_header_extension_map_.IsRegistered(kRtpExtensionTransportSequenceNumber) ||
      transport_sequence_number_allocator_ == nullptr) {
    return false;
  }
  const uint16_t number = transport_sequence_number_allocator_->AllocateSequenceNumber();
  *packet_id = number;
  return packet->SetExtension<TransportSequenceNumber>(number);
}

void RTPSender::AddPacketToTransportFeedback(uint16_t packet_id, const RtpPacketToSend& packet,
                                             const PacedPacketInfo& pacing_info) {
  if (transport_feedback_observer_ == nullptr) return;
  size_t packet_size = packet.payload_size() + packet.padding_size();
  if (send_side_bwe_with_overhead_) packet_size += packet.headers_size();
  transport_feedback_observer_->AddPacket(Ssrc(), packet_id, packet_size, pacing_info);
}

bool RTPSender::SendPacketToNetwork(const RtpPacketToSend& packet, const PacketOptions& options,
                                    const PacedPacketInfo& pacing_info) {
  if (overhead_observer_ != nullptr) {
    bool changed = false;
    {
      rtc::ScopedMutexLock lock(&send_lock_);
      if (rtp_overhead_bytes_per_packet_ != packet.headers_size()) {
        rtp_overhead_bytes_per_packet_ = packet.headers_size();
        changed = true;
      }
    }
    if (changed) overhead_observer_->OnPacketOverhead(packet.headers_size());
  }
  const bool sent = transport_ != nullptr && transport_->SendRtp(packet, options);
  if (!sent) {
    RTC_LOG(LS_WARNING) << "Transport failed to send packet.";
    return false;
  }
  if (event_log_ != nullptr && packet.size() > 0) {
    event_log_->Log(std::make_unique<LogEventRtpOut>(packet, pacing_info.probe_cluster_id));
  }
  return true;
}

bool RTPSender::IsFecPacket(const RtpPacketToSend& packet) const {
  if (FlexfecSsrc() == packet.Ssrc()) return true;
  if (video_ == nullptr) return false;
  const int red = video_->RedPayloadType();
  const int ulpfec = video_->UlpfecPayloadType();
  return red >= 0 && ulpfec >= 0 && packet.PayloadType() == red && packet.payload_size() > 0 &&
         packet.payload()[0] == ulpfec;
}

void RTPSender::UpdateRtpStats(const RtpPacketToSend& packet, bool is_rtx, bool is_retransmit) {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  const bool is_fec = IsFecPacket(packet);
  StreamDataCounters counters;
  StreamDataCountersCallback* callback;
  {
    rtc::ScopedMutexLock lock(&statistics_lock_);
    StreamDataCounters* stats = is_rtx ? &rtx_rtp_stats_ : &rtp_stats_;
    total_bitrate_sent_.Update(static_cast<uint32_t>(packet.size()), now_ms);
    if (stats->first_packet_time_ms == -1) stats->first_packet_time_ms = now_ms;
    if (is_fec) stats->fec.AddPacket(packet.size(), packet.headers_size(), packet.padding_size());
    if (is_retransmit) {
      stats->retransmitted.AddPacket(packet.size(), packet.headers_size(), packet.padding_size());
      nack_bitrate_sent_.Update(static_cast<uint32_t>(packet.size()), now_ms);
    }
    stats->transmitted.AddPacket(packet.size(), packet.headers_size(), packet.padding_size());
    counters = *stats;
    callback = rtp_stats_callback_;
  }
  if (callback != nullptr) callback->DataCountersUpdated(counters, packet.Ssrc());
}

void RTPSender::UpdateDelayStatistics(int64_t capture_time_ms, int64_t now_ms) {
  if (send_side_delay_observer_ == nullptr || capture_time_ms <= 0) return;
  uint32_t ssrc;
  {
    rtc::ScopedMutexLock lock(&send_lock_);
    if (!ssrc_) return;
    ssrc = *ssrc_;
  }
  SendDelayWindow::Figures delays;
  {
    rtc::ScopedMutexLock lock(&statistics_lock_);
    delays = send_delays_.Add(now_ms, now_ms - capture_time_ms);
  }
  send_side_delay_observer_->SendSideDelayUpdated(delays.average_ms, delays.max_ms, ssrc);
}

void RTPSender::UpdateOnSendPacket(int packet_id, int64_t capture_time_ms, uint32_t ssrc) {
  if (send_packet_observer_ == nullptr || capture_time_ms <= 0 || packet_id == -1) return;
  send_packet_observer_->OnPacketToTransport(static_cast<uint16_t>(packet_id), capture_time_ms,
                                             ssrc);
}

void RTPSender::SendKeepAlive(uint8_t payload_type) {
  std::unique_ptr<RtpPacketToSend> packet = AllocatePacket();
  if (packet == nullptr) return;
  packet->SetPayloadType(payload_type);
  packet->SetMarker(false);
  {
    rtc::ScopedMutexLock lock(&send_lock_);
    packet->SetTimestamp(last_rtp_timestamp_);
    packet->set_capture_time_ms(capture_time_ms_);
  }
  if (!AssignSequenceNumber(packet.get())) return;
  SendToNetwork(std::move(packet), RtpPacketHistory::kDontRetransmit,
                RtpPacketSender::kLowPriority);
}

void RTPSender::ProcessBitrate() {
  if (bitrate_callback_ == nullptr) return;
  uint32_t ssrc;
  {
    rtc::ScopedMutexLock lock(&send_lock_);
    if (!ssrc_) return;
    ssrc = *ssrc_;
  }
  const int64_t now_ms = clock_->TimeInMilliseconds();
  uint32_t total;
  uint32_t nack;
  {
    rtc::ScopedMutexLock lock(&statistics_lock_);
    total = total_bitrate_sent_.Rate(now_ms).value_or(0);
    nack = nack_bitrate_sent_.Rate(now_ms).value_or(0);
  }
  bitrate_callback_->Notify(total, nack, ssrc);
  if (!audio_configured_) {
    bitrate_callback_->NotifyFecAndVideo(FecOverheadRate(), VideoBitrateSent(), ssrc);
  }
}

void RTPSender::SetStorePacketsStatus(bool enable, uint16_t number_to_store) {
  packet_history_.SetStorePacketsStatus(
      enable ? RtpPacketHistory::StorageMode::kStore : RtpPacketHistory::StorageMode::kDisabled,
      number_to_store);
}

bool RTPSender::StorePackets() const {
  return packet_history_.GetStorageMode() != RtpPacketHistory::StorageMode::kDisabled;
}

void RTPSender::SetRtt(int64_t rtt_ms) {
  packet_history_.SetRtt(rtt_ms);
  flexfec_packet_history_.SetRtt(rtt_ms);
}

void RTPSender::GetDataCounters(StreamDataCounters* rtp_stats,
                                StreamDataCounters* rtx_stats) const {
  rtc::ScopedMutexLock lock(&statistics_lock_);
  *rtp_stats = rtp_stats_;
  *rtx_stats = rtx_rtp_stats_;
}

uint32_t RTPSender::ActualSendBitrate() const {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  rtc::ScopedMutexLock lock(&statistics_lock_);
  return total_bitrate_sent_.Rate(now_ms).value_or(0);
}

uint32_t RTPSender::NackOverheadRate() const {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  rtc::ScopedMutexLock lock(&statistics_lock_);
  return nack_bitrate_sent_.Rate(now_ms).value_or(0);
}

uint32_t RTPSender::VideoBitrateSent() const {
  return video_ != nullptr ? video_->VideoBitrateSent() : 0;
}

uint32_t RTPSender::FecOverheadRate() const {
  return video_ != nullptr ? video_->FecOverheadRate() : 0;
}

void RTPSender::RegisterRtpStatisticsCallback(StreamDataCountersCallback* callback) {
  rtc::ScopedMutexLock lock(&statistics_lock_);
  rtp_stats_callback_ = callback;
}

StreamDataCountersCallback* RTPSender::GetRtpStatisticsCallback() const {
  rtc::ScopedMutexLock lock(&statistics_lock_);
  return rtp_stats_callback_;
}

int32_t RTPSender::SendTelephoneEvent(uint8_t key, uint16_t time_ms, uint8_t level) {
  if (!audio_configured_) return -1;
  return audio_->SendTelephoneEvent(key, time_ms, level);
}

int32_t RTPSender::SetAudioLevel(uint8_t level_dbov) {
  if (!audio_configured_) return -1;
  return audio_->SetAudioLevel(level_dbov);
}

bool RTPSender::SetAudioPacketMark(uint8_t value) {
  if (!audio_configured_) return false;
  return audio_->SetAudioPacketMark(value);
}

void RTPSender::SetUlpfecConfig(int red_payload_type, int ulpfec_payload_type) {
  if (video_ != nullptr) video_->SetUlpfecConfig(red_payload_type, ulpfec_payload_type);
}

void RTPSender::SetRsfecConfig(int payload_type, int minimum_level) {
  if (video_ != nullptr) video_->SetRsfecConfig(payload_type, minimum_level);
}

bool RTPSender::SetFecParameters(const FecProtectionParams& delta_params,
                                 const FecProtectionParams& key_params) {
  if (audio_configured_) return false;
  if (video_ != nullptr) video_->SetFecParameters(delta_params, key_params);
  return true;
}

int RTPSender::SelectiveRetransmissions() const {
  return video_ != nullptr ? video_->SelectiveRetransmissions() : -1;
}

int RTPSender::SetSelectiveRetransmissions(uint8_t settings) {
  if (video_ == nullptr) return -1;
  video_->SetSelectiveRetransmissions(settings);
  return 0;
}

void RTPSender::SetSendEndToEndTime(bool enabled) {
  if (video_ != nullptr) video_->SetSendEndToEndTime(enabled);
}

absl::optional<uint32_t> RTPSender::FlexfecSsrc() const {
  return video_ != nullptr ? video_->FlexfecSsrc() : absl::nullopt;
}

void RTPSender::OnReceivedRtcpReportBlocks(const std::vector<RtcpReportBlock>& report_blocks) {
  playout_delay_oracle_.OnReceivedRtcpReportBlocks(report_blocks);
}

}  // namespace webrtc
