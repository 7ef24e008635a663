#ifndef MEDIA_ENGINE2_WEBRTC_API_AUDIO_ENCODER_H_
#define MEDIA_ENGINE2_WEBRTC_API_AUDIO_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/rtc_base/array_view.h"
#include "media_engine2/webrtc/rtc_base/buffer.h"

namespace webrtc {

class RtcEventLog;

// What one encode appended.
struct AudioEncodeResultLeaf {
  size_t encoded_bytes = 0;
  uint32_t encoded_timestamp = 0;
  int payload_type = 0;
  bool send_even_if_empty = false;
  bool speech = true;
  int encoder_type = 0;
};

// The result of one encode: its own part and, for redundancy encoders, the
// parts it is made of. Moving it empties the source's list.
struct AudioEncodeResult : public AudioEncodeResultLeaf {
  std::vector<AudioEncodeResultLeaf> redundant;
};

// Statistics of the network adaptation; a codec fills those it keeps.
struct AudioNetworkAdaptorStats {
  absl::optional<uint32_t> bitrate_action_counter;
  absl::optional<uint32_t> channel_action_counter;
  absl::optional<uint32_t> dtx_action_counter;
  absl::optional<uint32_t> fec_action_counter;
  absl::optional<uint32_t> frame_length_increase_counter;
  absl::optional<uint32_t> frame_length_decrease_counter;
  absl::optional<float> uplink_packet_loss_fraction;
};

// Turns 10 ms blocks of 16-bit PCM into encoded bytes. Used by one thread at
// a time (the encoder queue that owns it).
class AudioEncoder {
 public:
  enum class Application { kSpeech, kAudio };

  virtual ~AudioEncoder() = default;

  virtual int SampleRateHz() const = 0;
  virtual size_t NumChannels() const = 0;
  // RTP clock rate; the sample rate unless a codec says otherwise.
  virtual int TimestampRateHz() const;
  // 10 ms blocks that make the next packet.
  virtual size_t BlocksInNextPacket() const = 0;
  virtual size_t MaxBlocksPerPacket() const = 0;
  virtual int TargetBitrate() const = 0;
  virtual void ResetEncoder() = 0;
  // Without codec support only switching off succeeds.
  virtual bool SetFec(bool enable);
  virtual bool SetDtx(bool enable);
  virtual bool DtxEnabled() const;
  virtual bool SetApplicationMode(Application application);
  virtual void SetMaxPlaybackRate(int frequency_hz);
  virtual void SetTargetBitrate(int target_bps);
  // Encoders this one is made of.
  virtual rtc::ArrayView<std::unique_ptr<AudioEncoder>> ContainedEncoders();
  virtual bool EnableNetworkAdaptor(const std::string& config, RtcEventLog* event_log);
  virtual void DisableNetworkAdaptor();
  virtual void OnUplinkPacketLoss(float fraction);
  virtual void OnUplinkRecoverablePacketLoss(float fraction);
  // Passes the bitrate on to OnUplinkBandwidth without a period.
  virtual void OnTargetAudioBitrate(int target_bps);
  virtual void OnUplinkBandwidth(int target_bps, absl::optional<int64_t> bwe_period_ms);
  virtual void OnRtt(int rtt_ms);
  virtual void OnOverhead(size_t overhead_bytes_per_packet);
  virtual void SetFrameLengthRange(int min_frame_length_ms, int max_frame_length_ms);
  virtual AudioNetworkAdaptorStats NetworkAdaptorStats() const;

  // Encodes one 10 ms block (NumChannels() x SampleRateHz() / 100 samples),
  // appending to `encoded`. A block of another size, or a codec that appends
  // another number of bytes than it reports, is fatal.
  AudioEncodeResult Encode(uint32_t rtp_timestamp, rtc::ArrayView<const int16_t> audio,
                           rtc::Buffer* encoded);

 protected:
  virtual AudioEncodeResult EncodeBody(uint32_t rtp_timestamp, rtc::ArrayView<const int16_t> audio,
                                       rtc::Buffer* encoded) = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_AUDIO_ENCODER_H_
