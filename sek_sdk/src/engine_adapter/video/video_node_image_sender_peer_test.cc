// The image sender's RTP packets, sent over loopback UDP to ffmpeg, decode
// to the same pictures as a direct decode of the clip they came from.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "sek_sdk/src/engine_adapter/video/video_node_image_sender.h"
#include "testing/peer_process/peer_process.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace rtc {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr auto kPeerTimeout = std::chrono::seconds(60);
constexpr int kFrames = 30;

int64_t g_now = 500000;
int64_t fakeClock() { return g_now; }

class CollectingTransport : public VideoPacketTransport {
 public:
  bool SendRtp(const uint8_t*, size_t, const webrtc::PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
  bool sendRtpPacket(const webrtc::RtpPacketToSend& packet, const webrtc::PacketOptions&) override {
    packets.emplace_back(packet.data(), packet.data() + packet.size());
    return true;
  }
  std::vector<Bytes> packets;
};

class ClipSource : public IEncodedImageSource {
 public:
  void addObserver(IEncodedImageObserver* o) override { observer = o; }
  void removeObserver(IEncodedImageObserver* o) override {
    if (observer == o) observer = nullptr;
  }
  IEncodedImageObserver* observer = nullptr;
};

bool readFile(const std::string& path, Bytes* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

bool ffmpeg(const std::vector<std::string>& args, std::string* output = nullptr) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel",
                                   "error",  "-nostdin",     "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  const testing::PeerRun run = testing::runPeer(argv, kPeerTimeout);
  EXPECT_EQ(run.exit_code, 0) << run.error_output;
  if (output != nullptr) *output = run.output;
  return run.exit_code == 0;
}

std::vector<std::string> md5s(const std::string& framemd5) {
  std::vector<std::string> out;
  std::istringstream lines(framemd5);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    out.push_back(line.substr(line.rfind(',') + 1));
  }
  return out;
}

// Access units of an Annex-B clip whose every picture starts with a
// delimiter (00 00 00 01 09).
std::vector<Bytes> accessUnits(const Bytes& clip) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 < clip.size(); ++i) {
    if (clip[i] == 0 && clip[i + 1] == 0 && clip[i + 2] == 0 && clip[i + 3] == 1 &&
        (clip[i + 4] & 0x1f) == 9) {
      starts.push_back(i);
    }
  }
  std::vector<Bytes> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : clip.size();
    units.emplace_back(clip.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                       clip.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return units;
}

bool isKeyUnit(const Bytes& unit) {
  for (size_t i = 0; i + 4 < unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1f) == 5) {
      return true;
    }
  }
  return false;
}

void sendTo(int port, const std::vector<Bytes>& packets) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  for (const Bytes& packet : packets) {
    sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    // Paced so that the peer's socket buffer never overflows.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  close(fd);
}

TEST(ImageSenderPeerTest, FfmpegDecodesTheSentImagesToTheClipsPictures) {
  ASSERT_FALSE(testing::findPeerProgram("ffmpeg").empty())
      << "ffmpeg is not installed (scripts/install-deps.sh)";
  // Removed with what the test made in it, also when it fails.
  const qovix::testing::ScopedTempDir temp("image_sender_peer");
  const std::string dir = temp.path() + "/";
  ASSERT_TRUE(temp.valid());
  const std::string clip_path = dir + "clip.h264";
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=15", "-frames:v",
                      std::to_string(kFrames), "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset",
                      "veryfast", "-g", "10", "-bf", "0", "-bsf:v", "h264_metadata=aud=insert",
                      clip_path}));
  Bytes clip;
  ASSERT_TRUE(readFile(clip_path, &clip));
  std::vector<Bytes> units = accessUnits(clip);
  ASSERT_EQ(units.size(), static_cast<size_t>(kFrames));
  // A closing delimiter tells the peer's parser the last picture is whole.
  units.push_back({0, 0, 0, 1, 0x09, 0xf0});

  auto source = std::make_shared<ClipSource>();
  CollectingTransport transport;
  SsrcRegistry registry;
  auto node = std::make_shared<VideoNodeImageSender>(nullptr, source, false, &fakeClock);
  node->setTransport(&transport);
  SendPipelineParams params;
  params.uid = 5;
  params.registry = &registry;
  ASSERT_EQ(node->createSendPipeline(params), 0);
  ASSERT_NE(source->observer, nullptr);
  for (const Bytes& unit : units) {
    EncodedVideoImage image;
    image.data = unit.data();
    image.length = unit.size();
    image.frameType = isKeyUnit(unit) ? 3 : 4;
    image.width = 640;
    image.height = 360;
    image.framesPerSecond = 15;
    image.codecType = 2;
    source->observer->onEncodedImage(image);
    g_now += 66;
  }
  ASSERT_GT(transport.packets.size(), units.size());
  const int payload_type = transport.packets[0][1] & 0x7f;

  const std::string sdp_path = dir + "stream.sdp";
  testing::PeerProcess peer;
  std::string error;
  // ffmpeg binds the SDP's ports (RTP and RTCP) once it has read the file.
  const int port = testing::startPeerOnRtpPorts(
      &peer,
      [&](int port) {
        writeFile(sdp_path,
                  "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=qovix\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                  "m=video " +
                      std::to_string(port) + " RTP/AVP " + std::to_string(payload_type) +
                      "\r\na=rtpmap:" + std::to_string(payload_type) + " H264/90000\r\na=fmtp:" +
                      std::to_string(payload_type) + " packetization-mode=1\r\n");
        return std::vector<std::string>{"ffmpeg",
                                        "-hide_banner",
                                        "-loglevel",
                                        "error",
                                        "-nostdin",
                                        "-protocol_whitelist",
                                        "file,udp,rtp",
                                        "-analyzeduration",
                                        "0",
                                        "-probesize",
                                        "32",
                                        "-threads",
                                        "1",
                                        "-i",
                                        sdp_path,
                                        "-fps_mode",
                                        "passthrough",
                                        "-frames:v",
                                        std::to_string(kFrames),
                                        "-f",
                                        "framemd5",
                                        "-"};
      },
      true, &error, kPeerTimeout);
  ASSERT_GT(port, 0) << error;
  sendTo(port, transport.packets);
  ASSERT_EQ(peer.wait(kPeerTimeout), 0) << peer.errorOutput();

  std::string direct;
  ASSERT_TRUE(ffmpeg({"-i", clip_path, "-f", "framemd5", "-"}, &direct));
  const std::vector<std::string> received = md5s(peer.output());
  EXPECT_EQ(received.size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(received, md5s(direct));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
