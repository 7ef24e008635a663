#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_TIMESTAMP_SCALER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_TIMESTAMP_SCALER_H_

// Converts RTP timestamps to the jitter buffer's internal timestamps (at the
// decoder's sample rate) and back, for codecs whose RTP clock differs from
// their sample rate. Used under the jitter buffer's lock.

#include <cstdint>

#include "media_engine2/qovix/modules/audio_coding/neteq/decoder_database.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/packet.h"

namespace webrtc {

class TimestampScaler {
 public:
  // `decoder_database` is not owned and outlives the scaler.
  explicit TimestampScaler(const DecoderDatabase& decoder_database)
      : decoder_database_(decoder_database) {}
  TimestampScaler(const TimestampScaler&) = delete;
  TimestampScaler& operator=(const TimestampScaler&) = delete;
  virtual ~TimestampScaler() = default;

  virtual void Reset() { first_packet_received_ = false; }
  virtual void ToInternal(Packet* packet);
  virtual void ToInternal(PacketList* packet_list);
  virtual uint32_t ToInternal(uint32_t external_timestamp, uint8_t rtp_payload_type);
  virtual uint32_t ToExternal(uint32_t internal_timestamp) const;

 private:
  bool first_packet_received_ = false;
  int numerator_ = 1;
  int denominator_ = 1;
  uint32_t external_ref_ = 0;
  uint32_t internal_ref_ = 0;
  const DecoderDatabase& decoder_database_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_TIMESTAMP_SCALER_H_
