// Arbitrary encoded images into the video decoder wrapper over a decoder
// that only checks what reaches it: the first byte picks the codec (H.264 or
// generic) and the frame type, the rest is the image. The metadata search,
// the bitstream check and the pass-through receiver's generic trailer must
// stay inside the image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "media_engine2/qovix/wrappers/video_decoder_wrapper.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "sek_sdk/src/engine_adapter/video/video_encoded_frame_receiver.h"

namespace {

class NullDecoder : public webrtc::VideoDecoder {
 public:
  int32_t InitDecode(const webrtc::VideoCodec*, int32_t) override { return 0; }
  int32_t Decode(const webrtc::EncodedImage& image, bool, const webrtc::CodecSpecificInfo* info,
                 int64_t) override {
    // The metadata must be a copy, never longer than the image it came from.
    if (info != nullptr && info->metadata.size() > image._length) abort();
    return 0;
  }
  int32_t RegisterDecodeCompleteCallback(Callback*) override { return 0; }
  int32_t Release() override { return 0; }
  const char* GetImplementationName() const override { return "null"; }
};

class LengthCheck : public qovix::rtc::IEncodedVideoFrameObserver {
 public:
  explicit LengthCheck(size_t limit) : limit_(limit) {}
  void onEncodedVideoFrame(const uint8_t* data, size_t length,
                           const qovix::rtc::ReceivedEncodedFrameInfo&) override {
    if (length > limit_ || (length > 0 && data == nullptr)) abort();
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < length; ++i) sink = static_cast<uint8_t>(sink ^ data[i]);
  }

 private:
  size_t limit_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool h264 = (data[0] & 1) != 0;
  const bool key = (data[0] & 2) != 0;
  // An exact-size copy: reads past the image are caught.
  std::vector<uint8_t> bytes(data + 1, data + size);
  webrtc::EncodedImage image(bytes.empty() ? nullptr : bytes.data(), bytes.size(), bytes.size());
  image.frame_type = key ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta;
  webrtc::CodecSpecificInfo info;
  info.codecType = h264 ? webrtc::kVideoCodecH264 : webrtc::kVideoCodecGeneric;

  webrtc::VideoDecoderWrapper wrapper(h264 ? "H264" : "Generic", std::make_unique<NullDecoder>());
  wrapper.InitDecode(nullptr, 1);
  wrapper.Decode(image, false, &info, 0);

  qovix::rtc::EncodedFrameReceiver receiver(h264 ? 107 : 126);
  LengthCheck check(bytes.size());
  receiver.setObserver(&check);
  receiver.Decode(image, false, &info, 0);
  return 0;
}
