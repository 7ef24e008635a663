#ifndef TESTING_VIDEO_CODEC_FAKES_FAKE_VIDEO_CODECS_H_
#define TESTING_VIDEO_CODEC_FAKES_FAKE_VIDEO_CODECS_H_

// Stand-ins for the engine's video codecs in the wrapper tests: an encoder
// with scripted answers that records what it is asked and, for H.264, replays
// recorded access units with their fragmentation; a recording decoder; and a
// recording encode-complete callback, which also stands for the send
// stream's encoded-image sink. Used on one thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media_engine2/webrtc/api/video_codecs/video_codec_factory.h"
#include "media_engine2/webrtc/api/video_codecs/video_decoder.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"

namespace qovix {
namespace testing {

// What a FakeVideoEncoder saw; shared so that it outlives the encoder.
struct FakeEncoderLog {
  int init_calls = 0;
  int release_calls = 0;
  int encode_calls = 0;
  int destroyed = 0;
  webrtc::VideoCodec last_settings;
  std::vector<std::vector<webrtc::FrameType>> frame_types;
  std::vector<int> frame_widths;
  std::vector<int> frame_heights;
  std::vector<webrtc::CodecSpecificInfo> codec_infos;  // one per Encode
  std::vector<webrtc::VideoBitrateAllocation> allocations;
  std::vector<uint32_t> framerates;
  std::vector<std::pair<uint32_t, int64_t>> channel_parameters;
  int reference_hints = 0;
  webrtc::ReferenceHints last_reference_hints;
  webrtc::VideoEncoder::Callback* callback = nullptr;
};

class FakeVideoEncoder : public webrtc::VideoEncoder {
 public:
  struct Options {
    std::string name = "fake_encoder";
    int32_t init_result = 0;
    int32_t encode_result = 0;
    webrtc::VideoCodecType codec_type = webrtc::kVideoCodecVP8;
    bool native_handles = false;
    webrtc::ScalingSettings scaling;
    // The QP every image carries (-1: none).
    int qp = -1;
    // H.264 images carry the encode call's number as their frame number.
    bool frame_numbers = false;
  };

  explicit FakeVideoEncoder(
      Options options, std::shared_ptr<FakeEncoderLog> log = std::make_shared<FakeEncoderLog>());
  ~FakeVideoEncoder() override;

  // H.264 access units (Annex B, 4-byte start codes) delivered in turn, one
  // per successful Encode; empty: a small made-up image per frame.
  void setAccessUnits(std::vector<std::vector<uint8_t>> units);

  const std::shared_ptr<FakeEncoderLog>& log() const { return log_; }
  Options& options() { return options_; }

  int32_t InitEncode(const webrtc::VideoCodec* codec_settings, int32_t number_of_cores,
                     uint32_t max_payload_size) override;
  int32_t RegisterEncodeCompleteCallback(Callback* callback) override;
  int32_t Release() override;
  int32_t Encode(const webrtc::VideoFrame& frame, const webrtc::CodecSpecificInfo* info,
                 const std::vector<webrtc::FrameType>* frame_types) override;
  int32_t SetChannelParameters(uint32_t packet_loss, int64_t rtt_ms) override;
  int32_t SetRateAllocation(const webrtc::VideoBitrateAllocation& allocation,
                            uint32_t framerate) override;
  webrtc::ScalingSettings GetScalingSettings() const override { return options_.scaling; }
  bool HandlesNativeBuffers() const override { return options_.native_handles; }
  const char* GetImplementationName() const override { return options_.name.c_str(); }
  void SetReferenceHints(const webrtc::ReferenceHints& hints) override;

 private:
  Options options_;
  std::shared_ptr<FakeEncoderLog> log_;
  std::vector<std::vector<uint8_t>> units_;
  size_t next_unit_ = 0;
  std::vector<uint8_t> image_bytes_;
};

// Splits an Annex B stream into access units: one unit ends after each slice
// NAL unit (types 1 and 5) whose first_mb_in_slice of the next slice is 0;
// streams here have one slice per picture. Start codes become 4 bytes.
std::vector<std::vector<uint8_t>> splitAccessUnits(const std::vector<uint8_t>& stream);

// Records every encoded image with its codec information and fragmentation.
class RecordingEncodedCallback : public webrtc::VideoEncoder::Callback {
 public:
  struct Frame {
    webrtc::EncodedImage image;
    std::vector<uint8_t> bytes;
    bool has_info = false;
    webrtc::CodecSpecificInfo info;
    bool has_fragmentation = false;
    webrtc::RtpFragmentationHeader fragmentation;
  };
  Result OnEncodedFrame(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo* info,
                        const webrtc::RtpFragmentationHeader* fragmentation) override;
  void ReportDroppedFrame(uint8_t reason) override { dropped.push_back(reason); }
  void OnFrameGoesToEncoder() override { ++frames_to_encoder; }

  std::vector<Frame> frames;
  std::vector<uint8_t> dropped;
  int frames_to_encoder = 0;
  uint32_t next_frame_id = 1;
};

// A decoder with scripted answers that records its calls.
class FakeVideoDecoder : public webrtc::VideoDecoder {
 public:
  explicit FakeVideoDecoder(std::string name, int32_t init_result = 0, int32_t decode_result = 0)
      : name_(std::move(name)), init_result_(init_result), decode_result_(decode_result) {}
  int32_t InitDecode(const webrtc::VideoCodec*, int32_t) override {
    ++init_calls;
    return init_result_;
  }
  int32_t Decode(const webrtc::EncodedImage&, bool, const webrtc::CodecSpecificInfo*,
                 int64_t) override {
    ++decode_calls;
    return decode_result_;
  }
  int32_t RegisterDecodeCompleteCallback(Callback* cb) override {
    callback = cb;
    return 0;
  }
  int32_t Release() override {
    ++release_calls;
    return 0;
  }
  bool GetPrefersLateDecoding() const override { return prefers_late; }
  const char* GetImplementationName() const override { return name_.c_str(); }

  void setInitResult(int32_t r) { init_result_ = r; }
  void setDecodeResult(int32_t r) { decode_result_ = r; }
  int init_calls = 0;
  int decode_calls = 0;
  int release_calls = 0;
  bool prefers_late = true;
  Callback* callback = nullptr;

 private:
  std::string name_;
  int32_t init_result_;
  int32_t decode_result_;
};

// Makes FakeVideoEncoders with the options it holds, logging each into
// `logs` in creation order; `fail_creation` makes it answer null.
class FakeEncoderFactory : public webrtc::VideoEncoderFactory {
 public:
  std::vector<webrtc::SdpVideoFormat> GetSupportedCodecs() const override { return {}; }
  CodecInfo QueryEncoderSupport(const webrtc::SdpVideoFormat&) const override {
    return CodecInfo();
  }
  std::unique_ptr<webrtc::VideoEncoder> CreateEncoder(
      const webrtc::SdpVideoFormat& format) override;

  FakeVideoEncoder::Options options;
  // Answers for the n-th encoder made (by index); others take `options`.
  std::function<void(size_t index, FakeVideoEncoder::Options*)> customize;
  bool fail_creation = false;
  std::vector<std::shared_ptr<FakeEncoderLog>> logs;
  std::vector<std::string> requested_names;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_VIDEO_CODEC_FAKES_FAKE_VIDEO_CODECS_H_
