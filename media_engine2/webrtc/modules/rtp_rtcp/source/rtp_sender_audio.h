#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_AUDIO_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_AUDIO_H_

// The audio half of an RTP sender: one RTP packet per encoded frame, RFC 4733
// telephone events in place of audio while an event is on, the marker bit at
// the start of a talk spurt, the audio level extension and the audio mark.
//
// Thread: SendAudio runs on the audio encoding thread, which owns the event
// state; registration, SetAudioLevel, SetAudioPacketMark and
// SendTelephoneEvent come from other threads. The members guarded by `lock_`
// are never read or written without it, and it is never held while a packet
// is sent.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "media_engine2/webrtc/api/video/encoded_image.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/dtmf_queue.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_rtcp_defines.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class Clock;
class RTPSender;

class RTPSenderAudio {
 public:
  static constexpr int64_t kDtmfIntervalTimeMs = 50;
  static constexpr int kDtmfEndPacketCount = 3;

  // Neither is owned; both outlive the audio sender.
  RTPSenderAudio(Clock* clock, RTPSender* rtp_sender);
  ~RTPSenderAudio();
  RTPSenderAudio(const RTPSenderAudio&) = delete;
  RTPSenderAudio& operator=(const RTPSenderAudio&) = delete;

  // 0 or -1. "cn" names note the comfort-noise type of their rate (8, 16,
  // 32 or 48 kHz only); "telephone-event" names store the DTMF type and make
  // no record; other names fill `payload`.
  int32_t RegisterAudioPayload(const char* payload_name, int8_t payload_type, uint32_t frequency,
                               size_t channels, uint32_t rate, std::unique_ptr<Payload>* payload);
  bool SendAudio(FrameType frame_type, int8_t payload_type, uint32_t rtp_timestamp,
                 const uint8_t* payload_data, size_t payload_size);
  // -1 without a registered telephone-event type or with 20 events queued.
  int32_t SendTelephoneEvent(uint8_t key, uint16_t time_ms, uint8_t level);
  // -1 for a level above 127.
  int32_t SetAudioLevel(uint8_t level_dbov);
  bool SetAudioPacketMark(uint8_t value);

 private:
  bool MarkerBit(FrameType frame_type, int8_t payload_type);
  bool SendTelephoneEventPacket(bool ended, uint32_t dtmf_timestamp, uint16_t duration,
                                bool marker_bit);
  // Clears the marker of payload types a receiver would read as RTCP.
  bool SafeMarker(uint8_t payload_type, bool marker);

  Clock* const clock_;
  RTPSender* const rtp_sender_;

  rtc::Mutex lock_;
  // Owned by the encoding thread.
  bool dtmf_event_is_on_ = false;
  bool dtmf_event_first_packet_sent_ = false;
  uint32_t dtmf_timestamp_ = 0;
  uint32_t dtmf_length_samples_ = 0;
  int64_t dtmf_time_last_sent_ = 0;
  uint32_t dtmf_timestamp_last_sent_ = 0;
  DtmfQueue::Event dtmf_current_event_;
  DtmfQueue dtmf_queue_;

  // Guarded by lock_.
  int8_t dtmf_payload_type_ = -1;
  uint32_t dtmf_payload_freq_ = 8000;
  bool inband_vad_active_ = false;
  int8_t cngnb_payload_type_ = -1;
  int8_t cngwb_payload_type_ = -1;
  int8_t cngswb_payload_type_ = -1;
  int8_t cngfb_payload_type_ = -1;
  int8_t last_payload_type_ = -1;
  uint8_t audio_level_dbov_ = 0;
  uint8_t audio_mark_ = 0;
  std::bitset<128> marker_refused_logged_;

  rtc::Mutex first_packet_lock_;
  bool first_packet_sent_ = false;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_AUDIO_H_
