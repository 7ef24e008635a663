#ifndef MEDIA_ENGINE2_WEBRTC_API_AUDIO_FRAME_H_
#define MEDIA_ENGINE2_WEBRTC_API_AUDIO_FRAME_H_

// Media value types and faces the media engine's modules share: audio codec
// factories, formats, encoders and decoders (audio_codec_factory.h,
// audio_encoder.h, audio_decoder.h), the 10 ms audio frame (this header), the
// audio transport (audio_transport.h), RTP stream settings (rtp_config.h), the
// network transport (transport.h), bitrate allocations and the face of the
// send-side transport controller that send streams use
// (rtp_transport_controller_send_interface.h). Video frames are in video/,
// codec settings and interfaces in video_codecs/.

#include <cstddef>
#include <cstdint>

namespace webrtc {

// One block (normally 10 ms) of interleaved 16-bit PCM with its timing. A
// muted frame reads as silence whatever its buffer holds; the buffer is only
// zeroed when a writer first asks for it. A plain value used by one thread at
// a time.
class AudioFrame {
 public:
  static constexpr size_t kMaxDataSizeSamples = 3840;
  static constexpr size_t kMaxDataSizeBytes = kMaxDataSizeSamples * sizeof(int16_t);

  enum SpeechType : int {
    kNormalSpeech = 0,
    kPLC = 1,
    kCNG = 2,
    kPLCCNG = 3,
    kUndefined = 4,
  };
  enum VADActivity : int { kVadActive = 0, kVadPassive = 1, kVadUnknown = 2 };

  AudioFrame();

  // Every field to its default; muted.
  void ResetToDefaults();
  // The same without touching the muted flag.
  void ResetKeepingMute();
  // Stores the values; with null `samples` the frame becomes muted and its
  // buffer is left alone. More than kMaxDataSizeSamples samples is fatal.
  void Fill(uint32_t timestamp, const int16_t* samples, size_t samples_per_channel,
            int sample_rate_hz, SpeechType speech_type, VADActivity vad_activity,
            size_t num_channels);
  // Copies everything but the profile timestamp; samples only from an unmuted
  // source.
  void AssignFrom(const AudioFrame& source);

  bool IsMuted() const { return muted_; }
  // A shared block of zeros while muted.
  const int16_t* ReadSamples() const;
  // Zeroes the buffer and unmutes when muted.
  int16_t* WritableSamples();
  void SetMuted() { muted_ = true; }

  // Stamps the monotonic clock (ms).
  void UpdateProfileTime();
  // -1 when never stamped.
  int64_t ElapsedProfileTimeMs() const;

  uint32_t timestamp_ = 0;
  int64_t elapsed_time_ms_ = -1;
  int64_t ntp_time_ms_ = -1;
  size_t samples_per_channel_ = 0;
  int sample_rate_hz_ = 0;
  size_t num_channels_ = 0;
  SpeechType speech_type_ = kUndefined;
  VADActivity vad_activity_ = kVadUnknown;
  int64_t profile_timestamp_ms_ = 0;

 private:
  int16_t data_[kMaxDataSizeSamples];
  bool muted_ = true;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_AUDIO_FRAME_H_
