#ifndef MEDIA_ENGINE2_WEBRTC_MEDIA_ENGINE_VIDEO_ENCODER_FACTORIES_H_
#define MEDIA_ENGINE2_WEBRTC_MEDIA_ENGINE_VIDEO_ENCODER_FACTORIES_H_

// The engine's own video encoder factories: the internal (software) one, the
// software factory over it, and the engine factory that hands out a
// QovixVideoEncoderWrapper trying the hardware encoder first and then the
// software encoders.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/api/video/video_codec_type.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec_factory.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

// VP8, the H.264 formats and H265; it builds only the H.264 encoder.
// Thread: any; it has no state.
class InternalEncoderFactory : public VideoEncoderFactory {
 public:
  std::vector<SdpVideoFormat> GetSupportedCodecs() const override;
  CodecInfo QueryEncoderSupport(const SdpVideoFormat& format) const override;
  // Null for VP9 (none in this build) and, with an error line, for every
  // other name but H264.
  std::unique_ptr<VideoEncoder> CreateEncoder(const SdpVideoFormat& format) override;
};

// Routes requests to the internal factory for the formats it lists; VP8 gets
// the simulcast proxy.
// Thread: any; immutable after construction.
class SoftwareVideoEncoderFactory : public VideoEncoderFactory {
 public:
  SoftwareVideoEncoderFactory();
  ~SoftwareVideoEncoderFactory() override;
  std::vector<SdpVideoFormat> GetSupportedCodecs() const override;
  // Never hardware, never an internal source.
  CodecInfo QueryEncoderSupport(const SdpVideoFormat& format) const override;
  // Null, without a log line, for a format the internal factory does not
  // list (H.264 and VP9 profiles must match too).
  std::unique_ptr<VideoEncoder> CreateEncoder(const SdpVideoFormat& format) override;

 private:
  const std::unique_ptr<InternalEncoderFactory> internal_factory_;
};

std::unique_ptr<VideoEncoderFactory> CreateSoftwareVideoEncoderFactory();

// Encoder implementation ids of the candidate lists.
constexpr int32_t kEncoderImplHardware = 7;
constexpr int32_t kEncoderImplSoftware = 11;

// "VP8" 1, "VP9" 2, "Generic" 0, "H264" 3, "H265" 6 (exact names); any other
// name 7.
int32_t EncoderCodecTypeFromName(const std::string& name);

// The engine's encoder factory. It must be owned by a shared reference (made
// by create): the encoders it hands out keep only a weak one and make no new
// inner encoders once it is gone. The hardware factory is made on the first
// request for id 7 by the maker given at creation.
//
// Thread: the thread that creates streams and the encoder threads; the lazy
// hardware factory is made under hardware_lock_.
class QovixVideoEncoderFactory : public VideoEncoderFactory,
                                 public std::enable_shared_from_this<QovixVideoEncoderFactory> {
 public:
  using HardwareFactoryMaker = std::function<std::unique_ptr<VideoEncoderFactory>()>;

  // `hardware_maker` may be empty: then id 7 gives no encoder.
  static std::shared_ptr<QovixVideoEncoderFactory> create(HardwareFactoryMaker hardware_maker);
  ~QovixVideoEncoderFactory() override;

  std::vector<SdpVideoFormat> GetSupportedCodecs() const override;
  // Hardware when "enable_hw_encoder" is exactly "true"; never an internal
  // source.
  CodecInfo QueryEncoderSupport(const SdpVideoFormat& format) const override;
  // A QovixVideoEncoderWrapper; null with an error line when the factory is
  // not owned by a shared reference.
  std::unique_ptr<VideoEncoder> CreateEncoder(const SdpVideoFormat& format) override;

  std::vector<int32_t> GetHardwareEncoderIds(int32_t codec_type) const;
  std::vector<int32_t> GetSoftwareEncoderIds(int32_t codec_type) const;
  std::unique_ptr<VideoEncoder> CreateEncoderById(int32_t id, const SdpVideoFormat& format);

  // Public for tests of the unshared case; use create.
  explicit QovixVideoEncoderFactory(HardwareFactoryMaker hardware_maker);

 private:
  const HardwareFactoryMaker hardware_maker_;
  rtc::Mutex hardware_lock_;
  bool hardware_tried_ = false;                            // guarded by hardware_lock_
  std::unique_ptr<VideoEncoderFactory> hardware_factory_;  // guarded by hardware_lock_
  const std::unique_ptr<VideoEncoderFactory> software_factory_;
};

// The engine factory the encoder owners of this process (the video encoder
// nodes and the streaming kit) make theirs with: the maker the platform
// layer installed when the library loaded (the Java one, with MediaCodec
// behind id 7), else one without a hardware encoder. Any thread may call.
using EngineVideoEncoderFactoryMaker = std::shared_ptr<QovixVideoEncoderFactory> (*)();
void SetEngineVideoEncoderFactoryMaker(EngineVideoEncoderFactoryMaker maker);
std::shared_ptr<QovixVideoEncoderFactory> CreateEngineVideoEncoderFactory();

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MEDIA_ENGINE_VIDEO_ENCODER_FACTORIES_H_
