// H.264 from GStreamer (openh264enc, rtph264pay) over a loopback socket into
// the video receive stream and its H.264 decoder. Without loss every frame
// must equal, byte for byte, what ffmpeg decodes from the same encoded
// stream; with 5 % of the packets dropped, the stream's NACKs bring the
// packets back (plain or over RTX, also behind the impairment proxy) and
// nearly every frame still decodes. GStreamer's ULPFEC (rtpulpfecenc in
// RED) rebuilds lost packets, and ffmpeg's libx264 stream decodes to the
// source at PSNR >= 35 dB.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec.h"
#include "media_engine2/webrtc/call/rtp_stream_receiver_controller.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/receive_statistics.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/modules/video_coding/codecs/h264/h264_decoder_impl.h"
#include "media_engine2/webrtc/video/rtp_video_stream_receiver.h"
#include "media_engine2/webrtc/video/video_receive_stream_impl.h"
#include "media_engine2/webrtc/video/video_receive_stream_test_support.h"
#include "testing/impairment_proxy/impairment_proxy.h"
#include "testing/video/video_test_support.h"

namespace webrtc {
namespace {

using Bytes = std::vector<uint8_t>;
using qovix::testing::RunCommand;

constexpr int kFrames = 60;
constexpr int kH264Pt = 96;
constexpr int kRtxPt = 97;
constexpr int kUlpfecPt = 122;
constexpr int kRedPt = 123;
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
  // Sends to 127.0.0.1:`port`.
  bool SendTo(int port, const Bytes& datagram) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return sendto(fd_, datagram.data(), datagram.size(), 0,
                  reinterpret_cast<const sockaddr*>(&address),
                  sizeof(address)) == static_cast<ssize_t>(datagram.size());
  }
  // Waits for `count` datagrams (each wait bounded by kWaitMs); what came.
  std::vector<Bytes> Receive(int count) {
    std::vector<Bytes> datagrams;
    Bytes buffer(65536);
    while (static_cast<int>(datagrams.size()) < count) {
      pollfd entry{fd_, POLLIN, 0};
      if (poll(&entry, 1, kWaitMs) <= 0) break;
      const ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n > 0) datagrams.emplace_back(buffer.begin(), buffer.begin() + n);
    }
    return datagrams;
  }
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

// A receive stream's settings for the clip's H.264 from `ssrc`, rendered
// without smoothing.
VideoReceiveStream::Config H264Config(Transport* transport,
                                      rtc::VideoSinkInterface<VideoFrame>* renderer,
                                      VideoDecoder* decoder, uint32_t ssrc) {
  VideoReceiveStream::Config config(transport);
  config.rtp.remote_ssrc = ssrc;
  config.rtp.local_ssrc = 0x5555;
  config.renderer = renderer;
  config.disable_prerenderer_smoothing = true;
  VideoReceiveStream::Decoder entry;
  entry.decoder = decoder;
  entry.payload_type = kH264Pt;
  entry.payload_name = "H264";
  config.decoders.push_back(entry);
  return config;
}

// The GStreamer stream and ffmpeg's decode of the very same encoded bytes.
struct Clip {
  // `gop_size`: pictures from one key frame to the next (openh264enc's
  // own default when 0).
  void Make(int gop_size = 0) {
    LoopbackSocket socket;
    ASSERT_TRUE(socket.ok());
    const std::string path = dir.Path("clip.h264");
    char command[1024];
    std::snprintf(command, sizeof(command),
                  "gst-launch-1.0 -q videotestsrc num-buffers=%d ! "
                  "video/x-raw,width=%d,height=%d,framerate=30/1 ! openh264enc %s ! "
                  "video/x-h264,stream-format=byte-stream ! tee name=t "
                  "t. ! queue ! filesink location=%s "
                  "t. ! queue ! rtph264pay pt=%d mtu=1200 config-interval=-1 ! "
                  "udpsink host=127.0.0.1 port=%d sync=false",
                  kFrames, kWidth, kHeight,
                  gop_size > 0 ? ("gop-size=" + std::to_string(gop_size)).c_str() : "",
                  path.c_str(), kH264Pt, socket.port());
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

  // With a controller the stream opens its receivers there, the RTX one
  // too (payload type kRtxPt on SSRC ssrc_ + 1).
  std::unique_ptr<internal::VideoReceiveStream> MakeStream(
      int nack_history_ms, RtpStreamReceiverController* controller = nullptr) {
    VideoReceiveStream::Config config = H264Config(&transport_, &renderer_, &decoder_, ssrc_);
    config.rtp.nack.rtp_history_ms = nack_history_ms;
    if (controller != nullptr) {
      config.rtp.rtx_ssrc = ssrc_ + 1;
      config.rtp.rtx_associated_payload_types[kRtxPt] = kH264Pt;
    }
    return std::make_unique<internal::VideoReceiveStream>(controller, 2, nullptr, config, nullptr,
                                                          nullptr);
  }

  // The RTX form of a media packet: own SSRC, payload type and sequence
  // number, the original sequence number in front of the payload.
  Bytes RtxOf(const Bytes& media, uint16_t rtx_seq_num) const {
    RtpPacketReceived packet;
    EXPECT_TRUE(packet.Parse(media.data(), media.size()));
    Bytes rtx(media.begin(), media.begin() + packet.headers_size());
    rtx[1] = static_cast<uint8_t>((rtx[1] & 0x80) | kRtxPt);
    rtx[2] = static_cast<uint8_t>(rtx_seq_num >> 8);
    rtx[3] = static_cast<uint8_t>(rtx_seq_num);
    const uint32_t rtx_ssrc = ssrc_ + 1;
    for (int i = 0; i < 4; ++i) rtx[8 + i] = static_cast<uint8_t>(rtx_ssrc >> (24 - 8 * i));
    rtx.push_back(static_cast<uint8_t>(packet.SequenceNumber() >> 8));
    rtx.push_back(static_cast<uint8_t>(packet.SequenceNumber()));
    rtx.insert(rtx.end(), packet.payload().begin(), packet.payload().end());
    return rtx;
  }

  static void Route(RtpStreamReceiverController* controller, const Bytes& datagram) {
    RtpPacketReceived packet;
    ASSERT_TRUE(packet.Parse(datagram.data(), datagram.size()));
    packet.set_arrival_time_ms(RealTimeClock()->TimeInMilliseconds());
    packet.set_payload_type_frequency(90000);
    EXPECT_TRUE(controller->RoutePacket(packet));
  }

  // Feeds `datagrams` in order through the controller; every NACK is
  // answered at once with the packet over RTX. Returns the packets resent.
  int FeedAnsweringOverRtx(RtpStreamReceiverController* controller,
                           const std::vector<Bytes>& datagrams) {
    uint16_t rtx_seq_num = 1000;
    int resent = 0;
    for (const Bytes& datagram : datagrams) {
      Route(controller, datagram);
      for (uint16_t seq_num : transport_.TakeNacked()) {
        const auto it = by_seq_num_.find(seq_num);
        if (it == by_seq_num_.end()) continue;
        Route(controller, RtxOf(it->second, rtx_seq_num++));
        ++resent;
      }
    }
    return resent;
  }

  // Counts rendered frames at full size that equal some frame of the
  // reference decode; sets `reached` at the `needed`th.
  void CountReferenceFrames(std::atomic<int>* matching, rtc::Event* reached, int needed) {
    // Shared: the renderer calls a copy of its inspector (on the decode
    // thread only), and each reference frame may match once.
    auto reference = std::make_shared<std::multiset<std::string>>(clip_->reference.begin(),
                                                                  clip_->reference.end());
    renderer_.set_inspector([matching, reached, needed, reference](const VideoFrame& frame) {
      if (frame.width() != kWidth || frame.height() != kHeight) return;
      const auto it = reference->find(Md5OfI420(frame));
      if (it == reference->end()) return;
      reference->erase(it);
      if (matching->fetch_add(1) + 1 == needed) reached->Set();
    });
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

// The same loss, the packets resent over RTX: the stream's RTX receiver
// restores each to the media packet it carries.
TEST_F(VideoReceiveStreamPeerTest, NacksAnsweredOverRtxBringBackDroppedPackets) {
  const int kNeeded = kFrames * 95 / 100;
  std::atomic<int> matching{0};
  rtc::Event reached(false, false);
  CountReferenceFrames(&matching, &reached, kNeeded);
  RtpStreamReceiverController controller;
  auto stream = MakeStream(1000, &controller);
  stream->Start();
  std::vector<Bytes> kept;
  int dropped = 0;
  for (size_t i = 0; i < clip_->datagrams.size(); ++i) {
    if (i % 20 == 3) {
      ++dropped;
      continue;
    }
    kept.push_back(clip_->datagrams[i]);
  }
  const int resent = FeedAnsweringOverRtx(&controller, kept);
  ASSERT_TRUE(reached.Wait(kWaitMs)) << matching.load() << " frames matched";
  stream->Stop();
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(resent, dropped);
  // The key frame lost a packet too: nothing would decode without RTX.
  EXPECT_GE(matching.load(), kNeeded);
}

// GStreamer's packets pass the impairment proxy on loopback (5 % lost,
// 10 % reordered); the NACKed ones come back over RTX. At least 95 % of the
// frames decode, each equal to the reference decode.
TEST_F(VideoReceiveStreamPeerTest, ThroughTheImpairmentProxyNacksOverRtxRecoverTheStream) {
  LoopbackSocket receiver;
  LoopbackSocket sender;
  ASSERT_TRUE(receiver.ok());
  ASSERT_TRUE(sender.ok());
  qovix::testing::ImpairmentProxy proxy(static_cast<uint16_t>(receiver.port()), 7);
  ASSERT_TRUE(proxy.start());
  qovix::testing::ImpairmentProxy::Impairment impairment;
  impairment.lossPercent = 5;
  impairment.reorderPercent = 10;
  proxy.setImpairment(qovix::testing::ImpairmentProxy::kUp, impairment);
  int sent = 0;
  for (const Bytes& datagram : clip_->datagrams) {
    ASSERT_TRUE(sender.SendTo(proxy.port(), datagram));
    // One at a time: the same draws every run.
    ASSERT_TRUE(proxy.waitReceived(qovix::testing::ImpairmentProxy::kUp, ++sent));
  }
  const int lost = proxy.dropped(qovix::testing::ImpairmentProxy::kUp);
  const std::vector<Bytes> arrived = receiver.Receive(sent - lost);
  proxy.stop();
  ASSERT_EQ(static_cast<int>(arrived.size()), sent - lost);
  EXPECT_GT(lost, 0);
  std::printf("impairment proxy: %d of %d datagrams lost\n", lost, sent);

  const int kNeeded = kFrames * 95 / 100;
  std::atomic<int> matching{0};
  rtc::Event reached(false, false);
  CountReferenceFrames(&matching, &reached, kNeeded);
  RtpStreamReceiverController controller;
  auto stream = MakeStream(1000, &controller);
  stream->Start();
  const int resent = FeedAnsweringOverRtx(&controller, arrived);
  ASSERT_TRUE(reached.Wait(kWaitMs)) << matching.load() << " frames matched";
  stream->Stop();
  // Reordering asks for some packets that were only late; a loss at the
  // very end is never noticed. Either way the frames come back.
  EXPECT_GT(resent, 0);
  EXPECT_GE(matching.load(), kNeeded);
}

// The receiver alone, synchronously: counts the complete frames it hands
// on.
class FrameCounter : public NackSender,
                     public KeyFrameRequestSender,
                     public OnCompleteFrameCallback {
 public:
  void SendNack(const std::vector<uint16_t>&) override {}
  void RequestKeyFrame() override {}
  void OnCompleteFrame(std::unique_ptr<EncodedFrame>) override { ++complete_frames; }
  int complete_frames = 0;
};

// GStreamer protects its H.264 with ULPFEC (rtpulpfecenc, 20 %) inside RED
// (rtpredenc). With every 20th media packet lost and no retransmission,
// the FEC packets let more frames complete than the same stream without
// them.
TEST_F(VideoReceiveStreamPeerTest, GstreamerUlpfecRebuildsLostPackets) {
  LoopbackSocket socket;
  ASSERT_TRUE(socket.ok());
  char command[1024];
  std::snprintf(command, sizeof(command),
                "gst-launch-1.0 -q videotestsrc num-buffers=%d ! "
                "video/x-raw,width=%d,height=%d,framerate=30/1 ! openh264enc ! "
                "rtph264pay pt=%d mtu=1200 config-interval=-1 ! "
                "rtpulpfecenc pt=%d percentage=20 ! "
                "rtpredenc pt=%d allow-no-red-blocks=true ! "
                "udpsink host=127.0.0.1 port=%d sync=false",
                kFrames, kWidth, kHeight, kH264Pt, kUlpfecPt, kRedPt, socket.port());
  std::string output;
  ASSERT_EQ(RunCommand(command, &output), 0) << output;
  const std::vector<Bytes> datagrams = socket.Drain();
  ASSERT_GT(datagrams.size(), static_cast<size_t>(kFrames));

  int complete[2] = {0, 0};
  int fec_packets = 0;
  int lost = 0;
  for (bool with_fec : {false, true}) {
    FrameCounter counter;
    test::RtcpRecorder transport;
    VideoReceiveStream::Config config(&transport);
    config.rtp.local_ssrc = 0x5555;
    config.rtp.red_payload_type = kRedPt;
    config.rtp.ulpfec_payload_type = kUlpfecPt;
    std::unique_ptr<ReceiveStatistics> statistics;
    std::unique_ptr<RtpVideoStreamReceiver> receiver;
    int media_index = 0;
    for (const Bytes& datagram : datagrams) {
      RtpPacketReceived packet;
      ASSERT_TRUE(packet.Parse(datagram.data(), datagram.size()));
      ASSERT_EQ(packet.PayloadType(), kRedPt);
      ASSERT_GT(packet.payload_size(), 0u);
      if (!receiver) {
        config.rtp.remote_ssrc = packet.Ssrc();
        statistics = ReceiveStatistics::Create(RealTimeClock());
        receiver = std::make_unique<RtpVideoStreamReceiver>(
            RealTimeClock(), &transport, nullptr, nullptr, &config, statistics.get(), nullptr,
            nullptr, &counter, &counter, &counter);
        VideoCodec codec;
        codec.codecType = kVideoCodecH264;
        codec.plType = kH264Pt;
        receiver->AddReceiveCodec(codec, {});
        receiver->StartReceiving();
      }
      const bool is_fec = (packet.payload()[0] & 0x7F) == kUlpfecPt;
      if (is_fec) {
        if (with_fec) ++fec_packets;
        if (!with_fec) continue;
      } else if (media_index++ % 20 == 3) {
        if (with_fec) ++lost;
        continue;
      }
      packet.set_arrival_time_ms(RealTimeClock()->TimeInMilliseconds());
      packet.set_payload_type_frequency(90000);
      receiver->OnRtpPacket(packet);
    }
    receiver->StopReceiving();
    complete[with_fec ? 1 : 0] = counter.complete_frames;
  }
  std::printf("complete frames without FEC %d, with FEC %d (%d lost, %d FEC packets)\n",
              complete[0], complete[1], lost, fec_packets);
  EXPECT_GT(fec_packets, 0);
  EXPECT_GT(lost, 0);
  EXPECT_GT(complete[1], complete[0]);
}

// PSNR of `decoded` against `source` (raw I420 files of equal geometry) as
// ffmpeg's psnr filter scores it; -1 when ffmpeg gives no figure.
double FfmpegPsnr(const std::string& decoded, const std::string& source) {
  char command[1024];
  std::snprintf(command, sizeof(command),
                "ffmpeg -nostdin -hide_banner -f rawvideo -pix_fmt yuv420p -s %dx%d -i %s "
                "-f rawvideo -pix_fmt yuv420p -s %dx%d -i %s -lavfi psnr -f null - 2>&1",
                kWidth, kHeight, decoded.c_str(), kWidth, kHeight, source.c_str());
  std::string output;
  if (RunCommand(command, &output) != 0) return -1;
  const size_t at = output.rfind("average:");
  if (at == std::string::npos) return -1;
  return std::atof(output.c_str() + at + 8);
}

// ffmpeg's libx264 (no B-frames) sends its own H.264 RTP stream; what the
// stream decodes scores PSNR >= 35 dB against the source frames.
TEST_F(VideoReceiveStreamPeerTest, FfmpegStreamDecodesCloseToItsSource) {
  qovix::testing::ScratchDir dir;
  const std::string source = dir.Path("source.yuv");
  std::string output;
  ASSERT_EQ(
      RunCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=" + std::to_string(kWidth) +
                     "x" + std::to_string(kHeight) + ":rate=30 -frames:v " +
                     std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo " + source,
                 &output),
      0)
      << output;
  LoopbackSocket socket;
  ASSERT_TRUE(socket.ok());
  ASSERT_EQ(RunCommand(
                "ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv420p -s " +
                    std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -r 30 -i " + source +
                    " -c:v libx264 -bf 0 -crf 18 -payload_type " + std::to_string(kH264Pt) +
                    " -f rtp rtp://127.0.0.1:" + std::to_string(socket.port()) + "?pkt_size=1200",
                &output),
            0)
      << output;
  std::vector<Bytes> datagrams;
  for (Bytes& datagram : socket.Drain()) {
    // RTCP from the muxer may share the port: keep RTP only.
    if (datagram.size() >= 12 && (datagram[1] & 0x7F) == kH264Pt) {
      datagrams.push_back(std::move(datagram));
    }
  }
  ASSERT_GT(datagrams.size(), static_cast<size_t>(kFrames));
  RtpPacketReceived first;
  ASSERT_TRUE(first.Parse(datagrams[0].data(), datagrams[0].size()));
  ssrc_ = first.Ssrc();

  std::mutex mutex;
  Bytes decoded;
  int wrong_size = 0;
  renderer_.set_inspector([&](const VideoFrame& frame) {
    rtc::scoped_refptr<I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
    std::lock_guard<std::mutex> lock(mutex);
    if (frame.width() != kWidth || frame.height() != kHeight) {
      ++wrong_size;
      return;
    }
    const uint8_t* planes[3] = {i420->DataY(), i420->DataU(), i420->DataV()};
    const int strides[3] = {i420->StrideY(), i420->StrideU(), i420->StrideV()};
    for (int plane = 0; plane < 3; ++plane) {
      const int width = plane == 0 ? kWidth : kWidth / 2;
      const int height = plane == 0 ? kHeight : kHeight / 2;
      for (int y = 0; y < height; ++y) {
        const uint8_t* row = planes[plane] + y * strides[plane];
        decoded.insert(decoded.end(), row, row + width);
      }
    }
  });
  renderer_.set_target(kFrames);
  auto stream = MakeStream(0);
  stream->Start();
  for (const Bytes& datagram : datagrams) Deliver(stream.get(), datagram);
  ASSERT_TRUE(renderer_.WaitForTarget(kWaitMs)) << renderer_.count() << " frames rendered";
  stream->Stop();
  const std::string ours = dir.Path("decoded.yuv");
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(wrong_size, 0);
    ASSERT_EQ(decoded.size(), static_cast<size_t>(kFrames) * kWidth * kHeight * 3 / 2);
    ASSERT_TRUE(qovix::testing::WriteBinaryFile(ours, decoded));
  }
  const double psnr = FfmpegPsnr(ours, source);
  std::printf("ffmpeg stream: PSNR %.2f dB over %d frames\n", psnr, kFrames);
  EXPECT_GE(psnr, 35.0);
}

// A key frame whose parameter-set packets are lost for good (nothing is
// resent) still decodes from the sets of the key frame before: with a key
// frame every 20 pictures and the second one's SPS and PPS packets dropped,
// every picture renders and equals ffmpeg's decode of the whole stream.
// Taken for a delta frame, the key frame and the 19 pictures after it would
// wait for the lost packets until the third key frame.
TEST(VideoReceiveStreamParameterSetsTest, AKeyFrameWithoutItsSetsDecodesFromEarlierOnes) {
  constexpr int kGop = 20;
  Clip clip;
  clip.Make(kGop);
  ASSERT_EQ(clip.reference.size(), static_cast<size_t>(kFrames));
  // The packets that carry a parameter set (single NAL units or STAP-A), by
  // picture; the second key frame's go.
  std::vector<uint32_t> set_timestamps;
  std::vector<Bytes> kept;
  int dropped = 0;
  uint32_t ssrc = 0;
  for (const Bytes& datagram : clip.datagrams) {
    RtpPacketReceived packet;
    ASSERT_TRUE(packet.Parse(datagram.data(), datagram.size()));
    ssrc = packet.Ssrc();
    const uint8_t type = packet.payload_size() > 0 ? (packet.payload()[0] & 0x1f) : 0;
    const bool has_sets = type == 7 || type == 8 || type == 24;
    if (has_sets && (set_timestamps.empty() || set_timestamps.back() != packet.Timestamp())) {
      set_timestamps.push_back(packet.Timestamp());
    }
    if (has_sets && set_timestamps.size() == 2) {
      ++dropped;
      continue;
    }
    kept.push_back(datagram);
  }
  ASSERT_EQ(set_timestamps.size(), static_cast<size_t>(kFrames / kGop));
  ASSERT_GT(dropped, 0);

  test::RtcpRecorder transport;
  test::CountingRenderer renderer;
  H264DecoderImpl decoder;
  std::mutex mutex;
  std::condition_variable rendered;
  std::vector<std::string> md5s;  // guarded by mutex
  renderer.set_inspector([&](const VideoFrame& frame) {
    std::lock_guard<std::mutex> lock(mutex);
    md5s.push_back(frame.width() == kWidth && frame.height() == kHeight ? Md5OfI420(frame)
                                                                        : "wrong size");
    rendered.notify_all();
  });
  internal::VideoReceiveStream stream(
      nullptr, 2, nullptr, H264Config(&transport, &renderer, &decoder, ssrc), nullptr, nullptr);
  stream.Start();
  // One picture at a time, as a sender sends them: given a burst, the frame
  // buffer would rightly skip to the newest key frame.
  size_t pictures = 0;
  bool waiting = true;
  for (size_t i = 0; i < kept.size(); ++i) {
    RtpPacketReceived packet;
    ASSERT_TRUE(packet.Parse(kept[i].data(), kept[i].size()));
    packet.set_arrival_time_ms(RealTimeClock()->TimeInMilliseconds());
    stream.rtp_video_stream_receiver()->OnRtpPacket(packet);
    if (!packet.Marker() || !waiting) continue;
    ++pictures;
    std::unique_lock<std::mutex> lock(mutex);
    waiting =
        rendered.wait_for(lock, std::chrono::seconds(2), [&] { return md5s.size() >= pictures; });
    EXPECT_TRUE(waiting) << "picture " << pictures - 1 << " did not render";
  }
  stream.Stop();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(md5s, clip.reference);
}

}  // namespace
}  // namespace webrtc
