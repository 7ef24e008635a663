// The whole send path against peers: ffmpeg's testsrc2 (640x360, 30 fps,
// 3 s) goes through the stream encoder with the Q264 encoder, the send
// stream's internals and the RTP video sender; GStreamer's rtph264depay
// turns the RTP into an H.264 stream, ffmpeg decodes it and scores it
// against the source. A rate step shows the sent rate following the target.
//
// The stream encoder runs on a simulated clock that its pre-encode hook moves
// 33 ms per frame, each frame waited for, so its rate control sees 30 frames
// per second however loaded the machine is. The packets reach the peer
// through a file (rtpstreampay's framing), not a socket the peer must have
// bound in time.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/api/rtp_transport_controller_send_interface.h"
#include "media_engine2/webrtc/api/transport.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec_factory.h"
#include "media_engine2/webrtc/media/base/codec_description.h"
#include "media_engine2/webrtc/modules/pacing/packet_router.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/modules/video_coding/codecs/h264/h264.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "media_engine2/webrtc/video/send_statistics_proxy.h"
#include "media_engine2/webrtc/video/video_send_stream.h"
#include "testing/video/video_test_support.h"

namespace webrtc {
namespace {

using qovix::testing::ReadBinaryFile;
using qovix::testing::RunCommand;
using qovix::testing::ScratchDir;
using qovix::testing::WriteBinaryFile;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 30;
constexpr int kPayloadType = 96;
constexpr uint32_t kSsrc = 0x7070;
constexpr size_t kFrameBytes = kWidth * kHeight * 3 / 2;

class NullTransportController : public RtpTransportControllerSendInterface {
 public:
  rtc::TaskQueue* GetWorkerQueue() override { return nullptr; }
  PacketRouter* packet_router() override { return &router_; }
  TransportFeedbackObserver* transport_feedback_observer() override { return nullptr; }
  RtpPacketSender* packet_sender() override { return nullptr; }
  void RegisterPacketFeedbackObserver(PacketFeedbackObserver*) override {}
  void DeRegisterPacketFeedbackObserver(PacketFeedbackObserver*) override {}
  void EnablePeriodicAlrProbing(bool) override {}
  RtcpBandwidthObserver* GetBandwidthObserver() override { return nullptr; }
  void SetAllocatedBitrateWithoutFeedback(uint32_t) override {}

 private:
  PacketRouter router_;
};

// The one stream that registers; the test hands it its rates.
class OneStreamAllocator : public BitrateAllocatorInterface {
 public:
  void AddObserver(BitrateAllocatorObserver* o, const StreamAllocationConfig&) override {
    observer = o;
  }
  void RemoveObserver(BitrateAllocatorObserver*) override {}
  BitrateAllocatorObserver* observer = nullptr;
};

class Q264Factory : public VideoEncoderFactory {
 public:
  std::vector<SdpVideoFormat> GetSupportedCodecs() const override {
    return {SdpVideoFormat("H264")};
  }
  CodecInfo QueryEncoderSupport(const SdpVideoFormat&) const override { return CodecInfo(); }
  std::unique_ptr<VideoEncoder> CreateEncoder(const SdpVideoFormat&) override {
    return CreateH264SoftwareEncoder(cricket::VideoCodecDescription("H264"));
  }
};

class OneStream : public VideoStreamFactoryInterface {
 public:
  std::vector<VideoStream> CreateEncoderStreams(int width, int height,
                                                const VideoEncoderConfig&) override {
    VideoStream stream;
    stream.width = width;
    stream.height = height;
    stream.max_framerate = kFps;
    stream.min_bitrate_bps = 50000;
    stream.target_bitrate_bps = 1500000;
    stream.max_bitrate_bps = 2000000;
    stream.max_qp = 51;
    return {stream};
  }
};

// Every RTP packet sent, whole, with its timestamp and size.
class RecordingTransport : public Transport {
 public:
  bool SendRtp(const RtpPacketToSend& packet, const PacketOptions&) override {
    std::lock_guard<std::mutex> lock(mutex);
    packets.emplace_back(packet.data(), packet.data() + packet.size());
    timestamps.push_back(packet.Timestamp());
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }

  std::mutex mutex;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint32_t> timestamps;
};

// Moves the stream encoder's clock one frame on before each frame.
class FrameClock : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  explicit FrameClock(SimulatedClock* clock) : clock_(clock) {}
  void OnFrame(const VideoFrame&) override { clock_->AdvanceTimeMilliseconds(1000 / kFps); }

 private:
  SimulatedClock* const clock_;
};

// A send stream over the Q264 encoder on a frame-driven clock.
class SendPath {
 public:
  SendPath()
      : clock_(1000000000),
        frame_clock_(&clock_),
        worker_("peer_worker"),
        encoder_stats_(&clock_, Config(&transport_),
                       VideoEncoderConfig::ContentType::kRealtimeVideo) {
    VideoSendStream::Config config = Config(&transport_);
    config.encoder_settings.encoder_factory = &factory_;
    VideoEncoderConfig encoder_config;
    encoder_config.codec_type = kVideoCodecH264;
    encoder_config.video_format = SdpVideoFormat("H264");
    encoder_config.max_bitrate_bps = 2000000;
    encoder_config.number_of_streams = 1;
    encoder_config.posted_frames_waiting_for_encode = 1;
    encoder_config.video_stream_factory = new rtc::RefCountedObject<OneStream>();
    auto encoder = std::make_unique<VideoStreamEncoder>(
        1, &encoder_stats_, config.encoder_settings, &frame_clock_,
        std::make_unique<OveruseFrameDetector>(&encoder_stats_, &clock_), &clock_);
    stream_ = std::make_unique<internal::VideoSendStream>(
        1, nullptr, &worker_, &controller_, &allocator_, nullptr, std::move(config),
        std::move(encoder_config), std::map<uint32_t, RtpState>(),
        std::map<uint32_t, RtpPayloadState>(), nullptr, std::move(encoder));
  }
  ~SendPath() {
    std::map<uint32_t, RtpState> rtp_states;
    std::map<uint32_t, RtpPayloadState> payload_states;
    stream_->StopAndCollectRtpStates(&rtp_states, &payload_states);
    stream_.reset();
  }

  bool Start() {
    if (!stream_->ok()) return false;
    stream_->Start();
    return allocator_.observer != nullptr;
  }
  bool SetRate(uint32_t bps) {
    rtc::Event done(false, false);
    worker_.Post([this, bps, &done] {
      allocator_.observer->OnBitrateUpdated(bps, 0, 20, 0);
      done.Set();
    });
    return done.Wait(10000) && Sync();
  }
  // Hands one frame over and waits until it is encoded and sent.
  bool Send(const uint8_t* i420, int index) {
    rtc::scoped_refptr<I420Buffer> buffer =
        I420Buffer::Copy(kWidth, kHeight, i420, kWidth, i420 + kWidth * kHeight, kWidth / 2,
                         i420 + kWidth * kHeight * 5 / 4, kWidth / 2);
    VideoFrame frame(buffer, kVideoRotation_0, 0);
    frame.set_ntp_time_ms(5000000 + int64_t{index} * 1000 / kFps);
    stream_->video_stream_encoder()->OnFrame(frame);
    return Sync();
  }
  RecordingTransport& transport() { return transport_; }

 private:
  static VideoSendStream::Config Config(Transport* transport) {
    VideoSendStream::Config config(transport);
    config.rtp.ssrcs = {kSsrc};
    config.rtp.payload_name = "H264";
    config.rtp.payload_type = kPayloadType;
    config.rtp.max_packet_size = 1200;
    config.rtp.use_pacer = false;
    return config;
  }
  bool Sync() {
    rtc::Event done(false, false);
    stream_->video_stream_encoder()->encoder_queue()->Post([&done] { done.Set(); });
    return done.Wait(10000);
  }

  SimulatedClock clock_;
  FrameClock frame_clock_;
  rtc::TaskQueue worker_;
  NullTransportController controller_;
  OneStreamAllocator allocator_;
  Q264Factory factory_;
  RecordingTransport transport_;
  SendStatisticsProxy encoder_stats_;
  std::unique_ptr<internal::VideoSendStream> stream_;
};

// ffmpeg's testsrc2 as raw I420, `frames` long.
std::vector<uint8_t> Source(const ScratchDir& dir, int frames) {
  const std::string path = dir.Path("source.yuv");
  std::string output;
  if (RunCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + std::to_string(kWidth) +
                     "x" + std::to_string(kHeight) + ":rate=" + std::to_string(kFps) +
                     " -frames:v " + std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo " +
                     path,
                 &output) != 0) {
    ADD_FAILURE() << output;
    return {};
  }
  return ReadBinaryFile(path);
}

// 3 s at 800 kbps: rtph264depay and ffmpeg's decoder get at least 95 % of
// the frames back, at a PSNR of at least 35 dB against the source.
TEST(VideoSendStreamPeerTest, FfmpegDecodesTheStreamCloseToItsSource) {
  constexpr int kFrames = 3 * kFps;
  ScratchDir dir;
  const std::vector<uint8_t> source = Source(dir, kFrames);
  ASSERT_EQ(source.size(), kFrames * kFrameBytes);

  SendPath path;
  ASSERT_TRUE(path.Start());
  ASSERT_TRUE(path.SetRate(800000));
  for (int i = 0; i < kFrames; ++i) ASSERT_TRUE(path.Send(&source[i * kFrameBytes], i));

  // rtpstreampay's framing: each packet behind its 16-bit length.
  std::vector<uint8_t> framed;
  {
    std::lock_guard<std::mutex> lock(path.transport().mutex);
    for (const std::vector<uint8_t>& packet : path.transport().packets) {
      framed.push_back(static_cast<uint8_t>(packet.size() >> 8));
      framed.push_back(static_cast<uint8_t>(packet.size()));
      framed.insert(framed.end(), packet.begin(), packet.end());
    }
  }
  const std::string rtp = dir.Path("stream.rtp");
  const std::string h264 = dir.Path("stream.h264");
  const std::string decoded = dir.Path("decoded.yuv");
  ASSERT_TRUE(WriteBinaryFile(rtp, framed));
  std::string output;
  ASSERT_EQ(RunCommand("gst-launch-1.0 -q filesrc location=" + rtp +
                           " ! application/x-rtp-stream,media=video,clock-rate=90000,"
                           "encoding-name=H264,payload=" +
                           std::to_string(kPayloadType) +
                           " ! rtpstreamdepay ! rtph264depay ! "
                           "video/x-h264,stream-format=byte-stream,alignment=au ! filesink "
                           "location=" +
                           h264,
                       &output),
            0)
      << output;
  ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -f h264 -i " + h264 +
                           " -pix_fmt yuv420p -f rawvideo " + decoded,
                       &output),
            0)
      << output;
  const std::vector<uint8_t> frames = ReadBinaryFile(decoded);
  ASSERT_EQ(frames.size() % kFrameBytes, 0u);
  const size_t decoded_frames = frames.size() / kFrameBytes;
  EXPECT_GE(decoded_frames * 100, static_cast<size_t>(kFrames) * 95);
  // Scored frame by frame from the start: a missing frame would shift the
  // rest, so ask for every one before the score means anything.
  ASSERT_EQ(decoded_frames, static_cast<size_t>(kFrames));
  char command[1024];
  std::snprintf(command, sizeof(command),
                "ffmpeg -nostdin -hide_banner -f rawvideo -pix_fmt yuv420p -s %dx%d -i %s "
                "-f rawvideo -pix_fmt yuv420p -s %dx%d -i %s -lavfi psnr -f null - 2>&1",
                kWidth, kHeight, decoded.c_str(), kWidth, kHeight, dir.Path("source.yuv").c_str());
  ASSERT_EQ(RunCommand(command, &output), 0) << output;
  const size_t at = output.rfind("average:");
  ASSERT_NE(at, std::string::npos) << output;
  const double psnr = std::atof(output.c_str() + at + 8);
  std::printf("send stream at 800 kbps: PSNR %.2f dB over %zu frames\n", psnr, decoded_frames);
  EXPECT_GE(psnr, 35.0);
}

// A target of 1500 kbps for 3 s, then 500 kbps for 4 s: after the first
// second of each rate, every second's bytes sent stay within 15 % of the
// target.
TEST(VideoSendStreamPeerTest, SentRateFollowsARateStep) {
  constexpr int kSourceFrames = 2 * kFps;  // looped
  ScratchDir dir;
  const std::vector<uint8_t> source = Source(dir, kSourceFrames);
  ASSERT_EQ(source.size(), kSourceFrames * kFrameBytes);

  struct Phase {
    uint32_t bps;
    int seconds;
  };
  const Phase phases[] = {{1500000, 3}, {500000, 4}};
  SendPath path;
  ASSERT_TRUE(path.Start());
  int frame = 0;
  std::vector<std::pair<uint32_t, int>> checked_seconds;  // (target, second index)
  int second = 0;
  for (const Phase& phase : phases) {
    ASSERT_TRUE(path.SetRate(phase.bps));
    for (int s = 0; s < phase.seconds; ++s, ++second) {
      if (s > 0) checked_seconds.emplace_back(phase.bps, second);
      for (int i = 0; i < kFps; ++i, ++frame) {
        ASSERT_TRUE(path.Send(&source[(frame % kSourceFrames) * kFrameBytes], frame));
      }
    }
  }

  // Bytes per second of video time, by RTP timestamp (90 kHz, 3000 a frame).
  std::vector<int64_t> bytes(second, 0);
  {
    std::lock_guard<std::mutex> lock(path.transport().mutex);
    ASSERT_FALSE(path.transport().timestamps.empty());
    const uint32_t first = path.transport().timestamps.front();
    for (size_t i = 0; i < path.transport().packets.size(); ++i) {
      const uint32_t ticks = path.transport().timestamps[i] - first;
      const size_t index = ticks / 90000;
      if (index < bytes.size()) {
        bytes[index] += static_cast<int64_t>(path.transport().packets[i].size());
      }
    }
  }
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::printf("second %zu: %lld bps sent\n", i, 8 * static_cast<long long>(bytes[i]));
  }
  for (const auto& checked : checked_seconds) {
    const double rate = 8.0 * bytes[checked.second];
    SCOPED_TRACE("second " + std::to_string(checked.second) + " at " +
                 std::to_string(checked.first) + " bps: sent " + std::to_string(rate));
    EXPECT_GE(rate, 0.85 * checked.first);
    EXPECT_LE(rate, 1.15 * checked.first);
  }
}

}  // namespace
}  // namespace webrtc
