// The receive assembly against real senders: ffmpeg's RTP muxer (single NAL
// units and FU-A) and GStreamer's rtph264pay (STAP-A) send an H.264 clip to a
// loopback socket; the recorded datagrams pass, with scripted loss,
// reordering and duplicates, through depacketizer, SPS/PPS tracker, packet
// buffer and reference finder into libavcodec. Every frame handed on must
// decode to the picture ffmpeg decodes from the clip itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/md5.h>
}

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/modules/video_coding/h264_sps_pps_tracker.h"
#include "media_engine2/webrtc/modules/video_coding/packet_buffer.h"
#include "media_engine2/webrtc/modules/video_coding/rtp_frame_reference_finder.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/video/test_h264_depacketizer.h"
#include "testing/video/video_test_support.h"

namespace webrtc {
namespace {

using Bytes = std::vector<uint8_t>;
using qovix::testing::RunCommand;

constexpr int kFrames = 50;
constexpr int kKeyInterval = 15;
constexpr uint32_t kTicksPerFrame = 90000 / 25;

// A UDP socket on 127.0.0.1 that keeps what arrives until it is drained.
class LoopbackReceiver {
 public:
  LoopbackReceiver() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    int buffer = 8 << 20;
    // A smaller buffer than asked for is fine: the clip is a few dozen KiB.
    (void)setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
          getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    port_ = ntohs(address.sin_port);
  }
  bool ok() const { return ok_; }
  ~LoopbackReceiver() { close(fd_); }
  int port() const { return port_; }
  // Every datagram queued so far (the sender has exited).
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

std::string Md5Of(const AVFrame* frame) {
  AVMD5* md5 = av_md5_alloc();
  av_md5_init(md5);
  for (int plane = 0; plane < 3; ++plane) {
    const int width = plane == 0 ? frame->width : (frame->width + 1) / 2;
    const int height = plane == 0 ? frame->height : (frame->height + 1) / 2;
    for (int y = 0; y < height; ++y) {
      av_md5_update(md5, frame->data[plane] + y * frame->linesize[plane], width);
    }
  }
  uint8_t digest[16];
  av_md5_final(md5, digest);
  av_free(md5);
  char text[33];
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

// Decodes frames in the order given; picture md5 by frame index.
class Decoder {
 public:
  Decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    context_ = avcodec_alloc_context3(codec);
    avcodec_open2(context_, codec, nullptr);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~Decoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
  }
  void Decode(const uint8_t* data, size_t size, int64_t index) {
    Bytes padded(data, data + size);
    padded.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet_->data = padded.data();
    packet_->size = static_cast<int>(size);
    packet_->pts = index;
    avcodec_send_packet(context_, packet_);
    Receive();
  }
  void Flush() {
    avcodec_send_packet(context_, nullptr);
    Receive();
  }
  const std::map<int64_t, std::string>& pictures() const { return pictures_; }

 private:
  void Receive() {
    while (avcodec_receive_frame(context_, frame_) == 0) {
      pictures_[frame_->pts] = Md5Of(frame_);
      av_frame_unref(frame_);
    }
  }
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  std::map<int64_t, std::string> pictures_;
};

// The receive chain: tracker -> packet buffer -> reference finder.
class ReceiveChain : public OnAssembledFrameCallback, public OnCompleteFrameCallback {
 public:
  ReceiveChain() : clock_(1000), finder_(this) {
    buffer_ = PacketBuffer::Create(&clock_, 512, 2048, this);
  }
  void OnAssembledFrame(std::unique_ptr<RtpFrameObject> frame) override {
    finder_.ManageFrame(std::move(frame));
  }
  void OnCompleteFrame(std::unique_ptr<EncodedFrame> frame) override {
    frames_.push_back(std::move(frame));
  }

  void Receive(const Bytes& datagram) {
    RtpPacketReceived rtp;
    ASSERT_TRUE(rtp.Parse(datagram.data(), datagram.size()));
    ParsedPayload parsed;
    if (!depacketizer_.Parse(&parsed, rtp.payload().data(), rtp.payload().size())) return;
    VideoRtpHeader header;
    header.video_header = parsed.video_header;
    header.header.sequence_number = rtp.SequenceNumber();
    header.header.timestamp = rtp.Timestamp();
    header.header.marker_bit = rtp.Marker();
    header.header.payload_type = rtp.PayloadType();
    header.frame_type = parsed.frame_type;
    VCMPacket packet(parsed.payload, parsed.payload_length, header);
    if (tracker_.CopyAndFixBitstream(&packet) != H264SpsPpsTracker::kInsert) return;
    clock_.AdvanceTimeMilliseconds(1);
    buffer_->InsertPacket(&packet);
  }

  const std::vector<std::unique_ptr<EncodedFrame>>& frames() const { return frames_; }

 private:
  SimulatedClock clock_;
  qovix::testing::TestH264Depacketizer depacketizer_;
  H264SpsPpsTracker tracker_;
  rtc::scoped_refptr<PacketBuffer> buffer_;
  RtpFrameReferenceFinder finder_;
  std::vector<std::unique_ptr<EncodedFrame>> frames_;
};

struct Sender {
  const char* name;
  const char* command;  // %s: the clip's path without extension, %d: port
};

// The clip and ffmpeg's own decode of it, made once for every sender.
class VideoReceivePeerTest : public ::testing::TestWithParam<Sender> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new qovix::testing::ScratchDir();
    clip_ = dir_->Path("clip");
    std::string output;
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -y -v error -f lavfi -i testsrc=size=320x240:rate=25 "
                         "-frames:v " +
                             std::to_string(kFrames) +
                             " -pix_fmt yuv420p -c:v libx264 -profile:v baseline -bf 0 -g " +
                             std::to_string(kKeyInterval) +
                             " -x264-params slice-max-size=700:scenecut=0 " + clip_ + ".h264",
                         &output),
              0)
        << output;
    // The same stream in a container, so that GStreamer has timestamps.
    ASSERT_EQ(
        RunCommand("ffmpeg -nostdin -y -v error -i " + clip_ + ".h264 -c copy " + clip_ + ".mkv",
                   &output),
        0)
        << output;
    std::string text;
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -i " + clip_ + ".h264 -f framemd5 -", &text), 0);
    reference_ = new std::vector<std::string>();
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '#') continue;
      reference_->push_back(line.substr(line.rfind(' ') + 1));
    }
  }
  static void TearDownTestSuite() {
    delete reference_;
    delete dir_;
  }

  static qovix::testing::ScratchDir* dir_;
  static std::string clip_;
  static std::vector<std::string>* reference_;
};

qovix::testing::ScratchDir* VideoReceivePeerTest::dir_ = nullptr;
std::string VideoReceivePeerTest::clip_;
std::vector<std::string>* VideoReceivePeerTest::reference_ = nullptr;

TEST_P(VideoReceivePeerTest, FramesThatArrivedWholeDecodeLikeTheClip) {
  ASSERT_NE(reference_, nullptr);
  const std::vector<std::string>& reference = *reference_;
  ASSERT_EQ(reference.size(), static_cast<size_t>(kFrames));
  const std::string& clip = clip_;
  std::string output;

  LoopbackReceiver receiver;
  ASSERT_TRUE(receiver.ok());
  char command[512];
  std::snprintf(command, sizeof(command), GetParam().command, clip.c_str(), receiver.port());
  ASSERT_EQ(RunCommand(command, &output), 0) << output;
  std::vector<Bytes> datagrams = receiver.Drain();
  ASSERT_GT(datagrams.size(), static_cast<size_t>(kFrames));

  // Frame indexes by timestamp; the first datagram belongs to frame 0.
  RtpPacketReceived first;
  ASSERT_TRUE(first.Parse(datagrams[0].data(), datagrams[0].size()));
  const uint32_t ts0 = first.Timestamp();
  auto index_of = [&](const Bytes& datagram) {
    RtpPacketReceived rtp;
    rtp.Parse(datagram.data(), datagram.size());
    return static_cast<int>((rtp.Timestamp() - ts0) / kTicksPerFrame);
  };

  // The script: frame 5 loses its last packet, frames 20 and 21 arrive
  // interleaved backwards, every packet of frame 30 comes twice.
  constexpr int kLostFrame = 5;
  std::vector<Bytes> script;
  std::vector<Bytes> held;
  for (size_t i = 0; i < datagrams.size(); ++i) {
    const int index = index_of(datagrams[i]);
    const bool last_of_frame = i + 1 == datagrams.size() || index_of(datagrams[i + 1]) != index;
    if (index == kLostFrame && last_of_frame) continue;
    if (index == 20 || index == 21) {
      held.push_back(datagrams[i]);
      if (index == 21 && last_of_frame) script.insert(script.end(), held.rbegin(), held.rend());
      continue;
    }
    script.push_back(datagrams[i]);
    if (index == 30) script.push_back(datagrams[i]);
  }

  ReceiveChain chain;
  for (const Bytes& datagram : script) chain.Receive(datagram);

  Decoder decoder;
  std::vector<int> handed_on;
  for (const auto& frame : chain.frames()) {
    const int index = static_cast<int>((frame->rtp_timestamp - ts0) / kTicksPerFrame);
    handed_on.push_back(index);
    decoder.Decode(frame->buffer, frame->_length, index);
  }
  decoder.Flush();

  // Frames 0-4, then nothing until the key frame at 15, then all the rest.
  std::vector<int> expected;
  for (int i = 0; i < kFrames; ++i) {
    if (i < kLostFrame || i >= kKeyInterval) expected.push_back(i);
  }
  EXPECT_EQ(handed_on, expected);
  ASSERT_EQ(decoder.pictures().size(), expected.size());
  for (const auto& [index, md5] : decoder.pictures()) {
    EXPECT_EQ(md5, reference[index]) << "frame " << index;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Senders, VideoReceivePeerTest,
    ::testing::Values(
        Sender{"ffmpeg",
               "ffmpeg -nostdin -v error -i %s.h264 -c copy -f rtp rtp://127.0.0.1:%d"
               "?pkt_size=1200"},
        Sender{"gstreamer",
               "gst-launch-1.0 -q filesrc location=%s.mkv ! matroskademux ! "
               "h264parse config-interval=-1 ! rtph264pay aggregate-mode=zero-latency mtu=1200 ! "
               "udpsink host=127.0.0.1 port=%d sync=false"}),
    [](const ::testing::TestParamInfo<Sender>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace webrtc
