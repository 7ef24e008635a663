#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender_audio.h"

#include <cstring>
#include <string>
#include <utility>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_utility.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/trace_event.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {

namespace {

constexpr size_t kTelephoneEventPacketCapacity = 16;
constexpr size_t kTelephoneEventPayloadSize = 4;
constexpr uint32_t kMaxEventDuration = 0xFFFF;
constexpr unsigned char kTraceValueTypeUint = 2;

}  // namespace

RTPSenderAudio::RTPSenderAudio(Clock* clock, RTPSender* rtp_sender)
    : clock_(clock), rtp_sender_(rtp_sender) {}

RTPSenderAudio::~RTPSenderAudio() = default;

int32_t RTPSenderAudio::RegisterAudioPayload(const char* payload_name, int8_t payload_type,
                                             uint32_t frequency, size_t channels, uint32_t rate,
                                             std::unique_ptr<Payload>* payload) {
  if (StringCompare(payload_name, "cn", 2)) {
    rtc::ScopedMutexLock lock(&lock_);
    switch (frequency) {
      case 8000:
        cngnb_payload_type_ = payload_type;
        break;
      case 16000:
        cngwb_payload_type_ = payload_type;
        break;
      case 32000:
        cngswb_payload_type_ = payload_type;
        break;
      case 48000:
        cngfb_payload_type_ = payload_type;
        break;
      default:
        return -1;
    }
  } else if (StringCompare(payload_name, "telephone-event", 15)) {
    rtc::ScopedMutexLock lock(&lock_);
    // No record: audio is never sent under the telephone-event type.
    dtmf_payload_type_ = payload_type;
    dtmf_payload_freq_ = frequency;
    return 0;
  }
  AudioPayload audio{AudioCodecFormat(payload_name, static_cast<int>(frequency), channels), rate};
  *payload = std::make_unique<Payload>(payload_name, PayloadUnion(audio));
  return 0;
}

bool RTPSenderAudio::MarkerBit(FrameType frame_type, int8_t payload_type) {
  rtc::ScopedMutexLock lock(&lock_);
  bool marker = false;
  if (last_payload_type_ == payload_type) {
    if (frame_type == kAudioFrameCN) {
      inband_vad_active_ = true;
    } else if (inband_vad_active_) {
      // Speech after comfort noise under one payload type.
      inband_vad_active_ = false;
      marker = true;
    }
  } else if (payload_type == cngnb_payload_type_ || payload_type == cngwb_payload_type_ ||
             payload_type == cngswb_payload_type_ || payload_type == cngfb_payload_type_) {
    // Switching to comfort noise starts no talk spurt.
  } else if (last_payload_type_ == -1) {
    if (frame_type == kAudioFrameCN) {
      inband_vad_active_ = true;
    } else {
      marker = true;
    }
  } else {
    marker = true;
    inband_vad_active_ = frame_type == kAudioFrameCN;
  }
  return marker;
}

bool RTPSenderAudio::SafeMarker(uint8_t payload_type, bool marker) {
  if (!marker || !PayloadTypeClashesWithRtcp(payload_type)) return marker;
  // With the marker set, the second byte of the packet would read as an RTCP
  // packet type and the receiving call would route the packet as RTCP.
  rtc::ScopedMutexLock lock(&lock_);
  if (!marker_refused_logged_[payload_type & 0x7F]) {
    marker_refused_logged_.set(payload_type & 0x7F);
    RTC_LOG(LS_WARNING) << "Marker bit not set on payload type " << static_cast<int>(payload_type)
                        << ": the packet would read as RTCP.";
  }
  return false;
}

bool RTPSenderAudio::SendAudio(FrameType frame_type, int8_t payload_type, uint32_t rtp_timestamp,
                               const uint8_t* payload_data, size_t payload_size) {
  uint8_t audio_level_dbov;
  uint32_t dtmf_payload_freq;
  {
    rtc::ScopedMutexLock lock(&lock_);
    audio_level_dbov = audio_level_dbov_;
    dtmf_payload_freq = dtmf_payload_freq_;
  }

  if (!dtmf_event_is_on_ && dtmf_queue_.PendingDtmf()) {
    if (clock_->TimeInMilliseconds() - dtmf_time_last_sent_ > kDtmfIntervalTimeMs) {
      dtmf_timestamp_ = rtp_timestamp;
      if (dtmf_queue_.NextDtmf(&dtmf_current_event_)) {
        dtmf_event_first_packet_sent_ = false;
        dtmf_length_samples_ = dtmf_current_event_.duration_ms * (dtmf_payload_freq / 1000);
        dtmf_event_is_on_ = true;
      }
    }
  }

  if (dtmf_event_is_on_) {
    if (frame_type == kEmptyFrame && rtp_timestamp - dtmf_timestamp_last_sent_ <
                                         dtmf_payload_freq * kDtmfIntervalTimeMs / 1000) {
      return true;
    }
    dtmf_timestamp_last_sent_ = rtp_timestamp;
    const uint32_t dtmf_duration_samples = rtp_timestamp - dtmf_timestamp_;
    bool ended = false;
    if (dtmf_duration_samples < dtmf_length_samples_) {
      if (dtmf_duration_samples == 0) return true;  // no packet of duration 0
    } else {
      ended = true;
      dtmf_event_is_on_ = false;
      dtmf_time_last_sent_ = clock_->TimeInMilliseconds();
    }
    if (dtmf_duration_samples <= kMaxEventDuration) {
      if (!SendTelephoneEventPacket(ended, dtmf_timestamp_,
                                    static_cast<uint16_t>(dtmf_duration_samples),
                                    !dtmf_event_first_packet_sent_)) {
        return false;
      }
      dtmf_event_first_packet_sent_ = true;
      return true;
    }
    // A long event (RFC 4733 2.5.1.3): close the first segment at 0xFFFF and
    // go on with a new one from this frame.
    const bool sent = SendTelephoneEventPacket(ended, dtmf_timestamp_, kMaxEventDuration, false);
    dtmf_timestamp_ = rtp_timestamp;
    dtmf_length_samples_ -= kMaxEventDuration;
    if (!sent) return false;
    return SendTelephoneEventPacket(
        ended, rtp_timestamp, static_cast<uint16_t>(dtmf_duration_samples - kMaxEventDuration),
        false);
  }

  if (payload_data == nullptr || payload_size == 0) return frame_type == kEmptyFrame;

  std::unique_ptr<RtpPacketToSend> packet = rtp_sender_->AllocatePacket();
  if (packet == nullptr) return false;
  const bool marker =
      SafeMarker(static_cast<uint8_t>(payload_type), MarkerBit(frame_type, payload_type));
  packet->SetMarker(marker);
  packet->SetPayloadType(static_cast<uint8_t>(payload_type));
  packet->SetTimestamp(rtp_timestamp);
  packet->set_capture_time_ms(clock_->TimeInMilliseconds());
  // Written only when the extension is registered.
  packet->SetExtension<AudioLevelIndication>(frame_type == kAudioFrameSpeech, audio_level_dbov);
  {
    rtc::ScopedMutexLock lock(&lock_);
    if (audio_mark_ != 0) packet->set_audio_mark(audio_mark_);
  }

  uint8_t* payload = packet->AllocatePayload(payload_size);
  if (payload == nullptr) return false;
  memcpy(payload, payload_data, payload_size);
  if (!rtp_sender_->AssignSequenceNumber(packet.get())) return false;

  {
    rtc::ScopedMutexLock lock(&lock_);
    last_payload_type_ = payload_type;
  }
  const unsigned char* tracing = rtc::TraceCategoryEnabled("webrtc");
  if (*tracing != 0) {
    const char* names[] = {"timestamp", "seqnum"};
    const unsigned char types[] = {kTraceValueTypeUint, kTraceValueTypeUint};
    const unsigned long long values[] = {packet->Timestamp(), packet->SequenceNumber()};
    rtc::TraceAddEvent('F', tracing, "Audio", packet->Timestamp(), 2, names, types, values, 0);
  }

  const bool send_result = rtp_sender_->SendToNetwork(
      std::move(packet), RtpPacketHistory::kDontRetransmit, RtpPacketSender::kHighPriority);
  {
    rtc::ScopedMutexLock lock(&first_packet_lock_);
    if (!first_packet_sent_) {
      first_packet_sent_ = true;
      RTC_LOG(LS_INFO) << "First audio RTP packet sent to pacer";
    }
  }
  return send_result;
}

int32_t RTPSenderAudio::SendTelephoneEvent(uint8_t key, uint16_t time_ms, uint8_t level) {
  DtmfQueue::Event event;
  {
    rtc::ScopedMutexLock lock(&lock_);
    if (dtmf_payload_type_ < 0) return -1;
    event.payload_type = static_cast<uint8_t>(dtmf_payload_type_);
  }
  event.key = key;
  event.duration_ms = time_ms;
  event.level = level;
  return dtmf_queue_.AddDtmf(event) ? 0 : -1;
}

int32_t RTPSenderAudio::SetAudioLevel(uint8_t level_dbov) {
  if (level_dbov > 127) return -1;
  rtc::ScopedMutexLock lock(&lock_);
  audio_level_dbov_ = level_dbov;
  return 0;
}

bool RTPSenderAudio::SetAudioPacketMark(uint8_t value) {
  rtc::ScopedMutexLock lock(&lock_);
  audio_mark_ = value;
  return true;
}

bool RTPSenderAudio::SendTelephoneEventPacket(bool ended, uint32_t dtmf_timestamp,
                                              uint16_t duration, bool marker_bit) {
  const int send_count = ended ? kDtmfEndPacketCount : 1;
  const uint8_t payload_type = dtmf_current_event_.payload_type;
  const bool marker = SafeMarker(payload_type, marker_bit);
  for (int i = 0; i < send_count; ++i) {
    auto packet =
        std::make_unique<RtpPacketToSend>(RtpHeaderExtensionMap(), kTelephoneEventPacketCapacity);
    packet->SetPayloadType(payload_type);
    packet->SetMarker(marker);
    packet->SetSsrc(rtp_sender_->Ssrc());
    packet->SetTimestamp(dtmf_timestamp);
    packet->set_capture_time_ms(clock_->TimeInMilliseconds());
    if (!rtp_sender_->AssignSequenceNumber(packet.get())) return false;
    uint8_t* payload = packet->AllocatePayload(kTelephoneEventPayloadSize);
    if (payload == nullptr) return false;
    payload[0] = dtmf_current_event_.key;
    // E bit on end packets, R bit 0, then the level.
    payload[1] = static_cast<uint8_t>((ended ? 0x80 : 0x00) | (dtmf_current_event_.level & 0x3F));
    WriteBigEndian16(payload + 2, duration);
    if (!rtp_sender_->SendToNetwork(std::move(packet), RtpPacketHistory::kDontRetransmit,
                                    RtpPacketSender::kHighPriority)) {
      return false;
    }
  }
  return true;
}

}  // namespace webrtc
