// A real H.264 round trip through both facades: the OpenH264-based encoder
// behind the video sender, its output handed frame by frame to the video
// receiver and the libavcodec-based decoder, on a few synthetic pictures.
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/media/base/codec_description.h"
#include "media_engine2/webrtc/modules/video_coding/codecs/h264/h264.h"
#include "media_engine2/webrtc/modules/video_coding/timing.h"
#include "media_engine2/webrtc/modules/video_coding/video_receiver.h"
#include "media_engine2/webrtc/modules/video_coding/video_sender.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace webrtc {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr uint8_t kPayloadType = 107;

struct Decoded {
  uint32_t rtp;
  int width;
  int height;
};

class RenderSink : public VCMReceiveCallback {
 public:
  int32_t FrameToRender(VideoFrame& frame, absl::optional<uint8_t>, VideoContentType) override {
    decoded.push_back({frame.timestamp(), frame.width(), frame.height()});
    return 0;
  }
  std::vector<Decoded> decoded;
};

// The sending side: each encoded image becomes a received frame at once.
class Loopback : public VideoEncoder::Callback {
 public:
  explicit Loopback(VideoReceiver* receiver) : receiver_(receiver) {}
  Result OnEncodedFrame(const EncodedImage& image, const CodecSpecificInfo*,
                        const RtpFragmentationHeader*) override {
    VCMEncodedFrame frame;
    uint8_t* bytes = new uint8_t[image._length];
    std::copy(image.buffer, image.buffer + image._length, bytes);
    frame.AdoptBuffer(bytes, image._length, image._length);
    frame.payload_type = kPayloadType;
    frame.codec_specific.codecType = kVideoCodecH264;
    frame.frame_type = image.frame_type;
    frame.encoded_width = image.encoded_width;
    frame.encoded_height = image.encoded_height;
    frame.rtp_timestamp = image.rtp_timestamp;
    frame.render_time_ms = image.capture_time_ms;
    frame.complete_frame = true;
    sent_types.push_back(image.frame_type);
    decode_results.push_back(receiver_->Decode(frame));
    return Result(Result::OK, image.rtp_timestamp);
  }
  void ReportDroppedFrame(uint8_t reason) override { dropped.push_back(reason); }

  std::vector<FrameType> sent_types;
  std::vector<int32_t> decode_results;
  std::vector<uint8_t> dropped;

 private:
  VideoReceiver* const receiver_;
};

VideoFrame Picture(int index) {
  rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      buffer->MutableDataY()[y * buffer->StrideY() + x] =
          static_cast<uint8_t>((x + 3 * index) ^ (y * 2));
    }
  }
  for (int y = 0; y < kHeight / 2; ++y) {
    for (int x = 0; x < kWidth / 2; ++x) {
      buffer->MutableDataU()[y * buffer->StrideU() + x] = static_cast<uint8_t>(x + index);
      buffer->MutableDataV()[y * buffer->StrideV() + x] = static_cast<uint8_t>(y);
    }
  }
  const uint32_t rtp = 90000 + 3000 * static_cast<uint32_t>(index);
  return VideoFrame(buffer, rtp, 1000 + 33 * index, kVideoRotation_0);
}

TEST(VideoCodingRoundTripTest, H264ThroughSenderAndReceiver) {
  SimulatedClock clock(1000000000);
  VCMTiming timing(&clock);
  VideoReceiver receiver(&clock, &timing);
  RenderSink render;
  receiver.RegisterReceiveCallback(&render);
  std::unique_ptr<VideoDecoder> decoder = CreateH264SoftwareDecoder();
  VideoCodec receive_codec;
  receive_codec.codecType = kVideoCodecH264;
  receive_codec.plType = kPayloadType;
  receive_codec.width = kWidth;
  receive_codec.height = kHeight;
  ASSERT_EQ(receiver.RegisterReceiveCodec(&receive_codec, 1, true), VCM_OK);
  ASSERT_EQ(receiver.RegisterExternalDecoder(decoder.get(), kPayloadType), VCM_OK);

  Loopback loopback(&receiver);
  VideoSender sender(&clock, &loopback);
  std::unique_ptr<VideoEncoder> encoder =
      CreateH264SoftwareEncoder(cricket::VideoCodecDescription("H264"));
  ASSERT_EQ(sender.RegisterExternalEncoder(encoder.get(), false), VCM_OK);
  VideoCodec send_codec = receive_codec;
  send_codec.maxFramerate = 30;
  send_codec.startBitrate = 800;
  send_codec.maxBitrate = 1600;
  send_codec.targetBitrate = 800;
  send_codec.H264()->keyFrameInterval = 3000;
  ASSERT_EQ(sender.RegisterSendCodec(&send_codec, 1, 1200), VCM_OK);
  ASSERT_EQ(sender.SetChannelParameters(800000, 0, 20, nullptr, nullptr), VCM_OK);

  constexpr int kFrames = 8;
  for (int i = 0; i < kFrames; ++i) {
    clock.AdvanceTimeMilliseconds(33);
    if (i == 5) {
      ASSERT_EQ(sender.IntraFrameRequest(0), VCM_OK);
    }
    ASSERT_EQ(sender.AddVideoFrame(Picture(i), nullptr), VCM_OK) << i;
  }
  ASSERT_EQ(loopback.sent_types.size(), static_cast<size_t>(kFrames))
      << "dropped " << loopback.dropped.size();
  EXPECT_EQ(loopback.sent_types[0], kVideoFrameKey);
  EXPECT_EQ(loopback.sent_types[1], kVideoFrameDelta);
  EXPECT_EQ(loopback.sent_types[5], kVideoFrameKey);
  for (int32_t result : loopback.decode_results) EXPECT_GE(result, 0);
  ASSERT_EQ(render.decoded.size(), static_cast<size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(render.decoded[i].rtp, 90000u + 3000u * static_cast<uint32_t>(i)) << i;
    EXPECT_EQ(render.decoded[i].width, kWidth) << i;
    EXPECT_EQ(render.decoded[i].height, kHeight) << i;
  }
  sender.RegisterExternalEncoder(nullptr, false);
  receiver.RegisterExternalDecoder(nullptr, kPayloadType);
}

}  // namespace
}  // namespace webrtc
