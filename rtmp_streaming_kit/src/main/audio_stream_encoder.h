#ifndef RTMP_STREAMING_KIT_SRC_MAIN_AUDIO_STREAM_ENCODER_H_
#define RTMP_STREAMING_KIT_SRC_MAIN_AUDIO_STREAM_ENCODER_H_

// The streaming kit's AAC encoder: takes 10 ms blocks of interleaved 16-bit
// PCM through the media engine's AudioEncoder interface and returns ADTS
// framed AAC frames, one whenever a frame's samples have gathered (1024 per
// channel for AAC-LC, 2048 for HE-AAC). Calls without a frame return the
// one-byte placeholder 0x11.
//
//   std::unique_ptr<AudioStreamEncoder> encoder =
//       AudioStreamEncoder::create(config, /*payload_type=*/0, &error);
//   buffer.Clear();
//   webrtc::AudioEncodeResult r = encoder->Encode(rtp_timestamp, block, &buffer);
//   if (r.encoded_bytes > 1) send(buffer.data(), r.encoded_bytes);
//
// Thread: one at a time (the major worker) owns and uses it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/api/audio_encoder.h"
#include "media_engine2/webrtc/common_audio/sample_fifo.h"

namespace webrtc {
struct QovixRtcFDKAACEncInst;
}

namespace qovix {
namespace rtmp {

struct AudioStreamEncoderConfig {
  // 0 mono AAC-LC, 1 stereo AAC-LC, 2 mono AAC-LC, 3 mono HE-AAC, 4 stereo
  // HE-AAC.
  int32_t type = 0;
  int32_t frame_size_ms = 10;  // a positive multiple of 10
  int32_t num_channels = 1;    // must match type
  int32_t payload_type = 0;
  int32_t bitrate = 48000;  // bps
  int32_t sample_rate_hz = 44100;
};

// Results of check() and create().
constexpr int kAudioEncoderOk = 0;
constexpr int kAudioEncoderInvalidConfig = -2;
constexpr int kAudioEncoderOpenFailed = -1;

class AudioStreamEncoder : public webrtc::AudioEncoder {
 public:
  static constexpr uint8_t kPlaceholderByte = 0x11;
  static constexpr size_t kMaxEncodedBytes = 7680;

  // kAudioEncoderOk or kAudioEncoderInvalidConfig (unknown type, channels
  // that do not match it, a sample rate of 0 or less or above 96 kHz, a
  // frame length that is not a positive multiple of 10 ms or longer than
  // 100 ms).
  static int check(const AudioStreamEncoderConfig& config);
  // Null, with the reason in `error` (may be null), when check() refuses
  // the configuration or the AAC encoder does not open (HE-AAC below
  // 16 kHz, a rate AAC has no tables for). `payload_type` replaces the
  // configuration's.
  static std::unique_ptr<AudioStreamEncoder> create(const AudioStreamEncoderConfig& config,
                                                    int payload_type, int* error);
  ~AudioStreamEncoder() override;

  int SampleRateHz() const override { return config_.sample_rate_hz; }
  size_t NumChannels() const override { return static_cast<size_t>(config_.num_channels); }
  size_t BlocksInNextPacket() const override { return blocks_per_packet_; }
  size_t MaxBlocksPerPacket() const override { return blocks_per_packet_; }
  int TargetBitrate() const override { return config_.bitrate; }
  void ResetEncoder() override { speech_buffer_.clear(); }

  // Packets whose samples were lost because the AAC encoder failed or the
  // store was full.
  int droppedPackets() const { return dropped_packets_; }
  size_t storedSamples() const { return store_.size(); }

 protected:
  webrtc::AudioEncodeResult EncodeBody(uint32_t rtp_timestamp,
                                       ::rtc::ArrayView<const int16_t> audio,
                                       ::rtc::Buffer* encoded) override;

 private:
  AudioStreamEncoder(const AudioStreamEncoderConfig& config, size_t store_capacity);
  bool open();

  AudioStreamEncoderConfig config_;
  size_t blocks_per_packet_ = 1;
  size_t full_frame_samples_ = 0;
  size_t aac_frame_samples_ = 0;  // all channels
  std::vector<int16_t> speech_buffer_;
  uint32_t first_timestamp_ = 0;
  std::vector<int16_t> aac_input_;
  // Bounded: a packet that does not fit is dropped, never the samples held.
  webrtc::SampleFifo store_;
  webrtc::QovixRtcFDKAACEncInst* inst_ = nullptr;
  int dropped_packets_ = 0;
};

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_MAIN_AUDIO_STREAM_ENCODER_H_
