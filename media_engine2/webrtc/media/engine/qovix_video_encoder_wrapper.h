#ifndef MEDIA_ENGINE2_WEBRTC_MEDIA_ENGINE_QOVIX_VIDEO_ENCODER_WRAPPER_H_
#define MEDIA_ENGINE2_WEBRTC_MEDIA_ENGINE_QOVIX_VIDEO_ENCODER_WRAPPER_H_

// The media engine's encoder layer: the wrapper every encoder the engine uses
// runs in, with its metadata SEI (this header), the simulcast adapter and proxy
// (simulcast_encoder_adapter.h) and the encoder and decoder factories
// (video_encoder_factories.h).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"
#include "media_engine2/webrtc/rtc_base/buffer.h"

namespace webrtc {

// The encoder implementations a wrapper may use, hardware first. Each id is
// handed out at most once: a candidate that failed is never tried again.
class EncoderCandidateList {
 public:
  using CreateFunction = std::function<std::unique_ptr<VideoEncoder>(int32_t id)>;

  EncoderCandidateList(CreateFunction create, std::vector<int32_t> hardware_ids,
                       std::vector<int32_t> software_ids);
  ~EncoderCandidateList();

  // The next encoder the create function makes (ids it answers null for are
  // skipped), with `hardware` set to where it came from; null once every id
  // was used.
  std::unique_ptr<VideoEncoder> NextEncoder(bool* hardware);

 private:
  const CreateFunction create_;
  const std::vector<int32_t> hardware_ids_;
  const std::vector<int32_t> software_ids_;
  int32_t position_ = -1;  // only grows
};

// The encoder the engine's encoder factory hands out for every format. It
// makes and initialises its inner encoder from a candidate list (replacing it
// when initialisation fails), carries each frame's latency side data to its
// encoded image, marks hardware-encoded frames, and for H.264 inserts the
// frame's metadata bytes as an SEI message (payload type 101) before the
// frame's last NAL unit.
//
// Driven on the video stream encoder's queue; encoded frames may come back on
// the inner encoder's own thread, reading the side data of the latest Encode.
class QovixVideoEncoderWrapper : public VideoEncoder, public VideoEncoder::Callback {
 public:
  QovixVideoEncoderWrapper(const std::string& codec_name,
                           std::unique_ptr<EncoderCandidateList> candidates);
  ~QovixVideoEncoderWrapper() override;

  // VideoEncoder
  int32_t InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                     uint32_t max_payload_size) override;
  int32_t RegisterEncodeCompleteCallback(VideoEncoder::Callback* callback) override;
  int32_t Release() override;
  int32_t Encode(const VideoFrame& frame, const CodecSpecificInfo* codec_specific_info,
                 const std::vector<FrameType>* frame_types) override;
  int32_t SetChannelParameters(uint32_t packet_loss, int64_t rtt_ms) override;
  int32_t SetRates(uint32_t bitrate_kbps, uint32_t framerate) override;
  int32_t SetRateAllocation(const VideoBitrateAllocation& allocation, uint32_t framerate) override;
  ScalingSettings GetScalingSettings() const override;
  bool HandlesNativeBuffers() const override;
  const char* GetImplementationName() const override;
  void SetReferenceHints(const ReferenceHints& hints) override;

  // VideoEncoder::Callback (registered with the inner encoder)
  Result OnEncodedFrame(const EncodedImage& encoded_image,
                        const CodecSpecificInfo* codec_specific_info,
                        const RtpFragmentationHeader* fragmentation) override;
  void ReportDroppedFrame(uint8_t reason) override;

  const std::string& codec_name() const { return codec_name_; }
  size_t sei_scratch_size() const { return sei_scratch_.size(); }

 private:
  // 0, or -7 when no candidate initialises; the previous inner encoder stays.
  int32_t CreateAndInitEncoder();
  // Delivers the image with the metadata SEI before its last NAL unit; false
  // (nothing delivered) when the SEI does not apply.
  bool DeliverWithSei(const EncodedImage& image, const CodecSpecificInfo& info,
                      const RtpFragmentationHeader& fragmentation, Result* result);

  const std::string codec_name_;
  std::unique_ptr<EncoderCandidateList> candidates_;
  std::unique_ptr<VideoEncoder> encoder_;
  VideoEncoder::Callback* callback_ = nullptr;
  bool i422_fake_ = false;
  int64_t encode_start_ms_ = 0;
  // Side data of the frame given to the latest Encode.
  std::array<int64_t, 2> frame_path_times_{};
  std::vector<FrameInterval> processing_intervals_;
  std::array<FrameInterval, kFrameStageCount> stage_intervals_{};
  bool hardware_ = false;
  VideoCodec codec_settings_;
  int32_t number_of_cores_ = 0;
  uint32_t max_payload_size_ = 0;
  std::vector<uint8_t> sei_scratch_;
  bool logged_sei_layout_ = false;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MEDIA_ENGINE_QOVIX_VIDEO_ENCODER_WRAPPER_H_
