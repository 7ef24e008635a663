// H.264 from GStreamer (openh264enc, rtph264pay) over a loopback socket into
// the video receive stream and its H.264 decoder. Without loss every frame
// must equal, byte for byte, what ffmpeg decodes from the same encoded
// stream; with 5 % of the packets dropped, the stream's NACKs bring the
// packets back and nearly every frame still decodes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/modules/video_coding/codecs/h264/h264_decoder_impl.h"
#include "media_engine2/webrtc/video/video_receive_stream_impl.h"
#include "media_engine2/webrtc/video/video_receive_stream_test_support.h"
#include "testing/video/video_test_support.h"

namespace webrtc {
namespace {

using Bytes = std::vector<uint8_t>;
using qovix::testing::RunCommand;

constexpr int kFrames = 60;
constexpr int kH264Pt = 96;
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kWaitMs = 30000;

// A UDP socket on 127.0.0.1 that keeps what arrives until it is drained.
class LoopbackSocket {
 public:
  LoopbackSocket() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    int buffer = 8 << 20;
    (void)setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
          getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackSocket() { close(fd_); }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  bool ok() const { return ok_; }
  int port() const { return port_; }
  std::vector<Bytes> Drain() {
    std::vector<Bytes> datagrams;
    Bytes buffer(65536);
    while (true) {
      const ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n <= 0) break;
      datagrams.emplace_back(buffer.begin(), buffer.begin() + n);
    }
    return datagrams;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
};

std::string Md5OfI420(const VideoFrame& frame) {
  rtc::scoped_refptr<I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
  AVMD5* md5 = av_md5_alloc();
  av_md5_init(md5);
  const uint8_t* planes[3] = {i420->DataY(), i420->DataU(), i420->DataV()};
  const int strides[3] = {i420->StrideY(), i420->StrideU(), i420->StrideV()};
  for (int plane = 0; plane < 3; ++plane) {
    const int width = plane == 0 ? i420->width() : (i420->width() + 1) / 2;
    const int height = plane == 0 ? i420->height() : (i420->height() + 1) / 2;
    for (int y = 0; y < height; ++y) av_md5_update(md5, planes[plane] + y * strides[plane], width);
  }
  uint8_t digest[16];
  av_md5_final(md5, digest);
  av_free(md5);
  char text[33];
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

// The GStreamer stream and ffmpeg's decode of the very same encoded bytes.
struct Clip {
  void Make() {
    LoopbackSocket socket;
    ASSERT_TRUE(socket.ok());
    const std::string path = dir.Path("clip.h264");
    char command[1024];
    std::snprintf(command, sizeof(command),
                  "gst-launch-1.0 -q videotestsrc num-buffers=%d ! "
                  "video/x-raw,width=%d,height=%d,framerate=30/1 ! openh264enc ! "
                  "video/x-h264,stream-format=byte-stream ! tee name=t "
                  "t. ! queue ! filesink location=%s "
                  "t. ! queue ! rtph264pay pt=%d mtu=1200 config-interval=-1 ! "
                  "udpsink host=127.0.0.1 port=%d sync=false",
                  kFrames, kWidth, kHeight, path.c_str(), kH264Pt, socket.port());
    std::string output;
    ASSERT_EQ(RunCommand(command, &output), 0) << output;
    datagrams = socket.Drain();
    std::string text;
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -i " + path + " -f framemd5 -", &text), 0)
        << text;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '#') continue;
      reference.push_back(line.substr(line.rfind(' ') + 1));
    }
  }

  qovix::testing::ScratchDir dir;
  std::vector<Bytes> datagrams;
  std::vector<std::string> reference;
};

class VideoReceiveStreamPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clip_ = new Clip();
    clip_->Make();
  }
  static void TearDownTestSuite() { delete clip_; }

  void SetUp() override {
    ASSERT_EQ(clip_->reference.size(), static_cast<size_t>(kFrames));
    ASSERT_GT(clip_->datagrams.size(), static_cast<size_t>(kFrames));
    RtpPacketReceived first;
    ASSERT_TRUE(first.Parse(clip_->datagrams[0].data(), clip_->datagrams[0].size()));
    ssrc_ = first.Ssrc();
    for (const Bytes& datagram : clip_->datagrams) {
      RtpPacketReceived packet;
      ASSERT_TRUE(packet.Parse(datagram.data(), datagram.size()));
      by_seq_num_[packet.SequenceNumber()] = datagram;
    }
  }

  std::unique_ptr<internal::VideoReceiveStream> MakeStream(int nack_history_ms) {
    VideoReceiveStream::Config config(&transport_);
    config.rtp.remote_ssrc = ssrc_;
    config.rtp.local_ssrc = 0x5555;
    config.rtp.nack.rtp_history_ms = nack_history_ms;
    config.renderer = &renderer_;
    config.disable_prerenderer_smoothing = true;
    VideoReceiveStream::Decoder decoder;
    decoder.decoder = &decoder_;
    decoder.payload_type = kH264Pt;
    decoder.payload_name = "H264";
    config.decoders.push_back(decoder);
    return std::make_unique<internal::VideoReceiveStream>(nullptr, 2, nullptr, config, nullptr,
                                                          nullptr);
  }

  static void Deliver(internal::VideoReceiveStream* stream, const Bytes& datagram) {
    RtpPacketReceived packet;
    ASSERT_TRUE(packet.Parse(datagram.data(), datagram.size()));
    packet.set_arrival_time_ms(RealTimeClock()->TimeInMilliseconds());
    stream->rtp_video_stream_receiver()->OnRtpPacket(packet);
  }

  static Clip* clip_;
  uint32_t ssrc_ = 0;
  std::map<uint16_t, Bytes> by_seq_num_;
  test::RtcpRecorder transport_;
  test::CountingRenderer renderer_;
  H264DecoderImpl decoder_;
};

Clip* VideoReceiveStreamPeerTest::clip_ = nullptr;

TEST_F(VideoReceiveStreamPeerTest, WithoutLossEveryFrameEqualsTheReferenceDecode) {
  std::vector<std::string> md5s;
  int wrong_size = 0;
  renderer_.set_inspector([&](const VideoFrame& frame) {
    if (frame.width() != kWidth || frame.height() != kHeight) ++wrong_size;
    md5s.push_back(Md5OfI420(frame));
  });
  renderer_.set_target(kFrames);
  auto stream = MakeStream(0);
  stream->Start();
  for (const Bytes& datagram : clip_->datagrams) Deliver(stream.get(), datagram);
  ASSERT_TRUE(renderer_.WaitForTarget(kWaitMs)) << renderer_.count() << " frames rendered";
  stream->Stop();
  EXPECT_EQ(wrong_size, 0);
  EXPECT_EQ(md5s, clip_->reference);
}

TEST_F(VideoReceiveStreamPeerTest, NacksBringBackDroppedPackets) {
  int right_size = 0;
  renderer_.set_inspector([&](const VideoFrame& frame) {
    if (frame.width() == kWidth && frame.height() == kHeight) ++right_size;
  });
  const int kNeeded = kFrames * 95 / 100;
  renderer_.set_target(kNeeded);
  auto stream = MakeStream(1000);
  stream->Start();
  int dropped = 0;
  int resent = 0;
  for (size_t i = 0; i < clip_->datagrams.size(); ++i) {
    // Every 20th packet is lost, the first frame's packets included.
    if (i % 20 == 3) {
      ++dropped;
      continue;
    }
    Deliver(stream.get(), clip_->datagrams[i]);
    // The sender answers each NACK with the packet itself.
    for (uint16_t seq_num : transport_.TakeNacked()) {
      const auto it = by_seq_num_.find(seq_num);
      if (it == by_seq_num_.end()) continue;
      Deliver(stream.get(), it->second);
      ++resent;
    }
  }
  ASSERT_TRUE(renderer_.WaitForTarget(kWaitMs)) << renderer_.count() << " frames rendered";
  stream->Stop();
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(resent, dropped);
  EXPECT_GE(right_size, kNeeded);
}

}  // namespace
}  // namespace webrtc
