// The wire layer against nginx's RTMP module, driven by hand: connect,
// FCPublish, createStream, publish (or play), metadata and media.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "rtmp_streaming_kit/src/rtmp_sender/srs_error.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_handshake.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_log.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_packets.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_protocol.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_socket_stream.h"
#include "testing/peer_process/peer_process.h"
#include "testing/rtmp_server/nginx_rtmp_server.h"
#include "testing/runtime/log_lines.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace rtmp {
namespace {

constexpr std::chrono::seconds kPeerLimit{30};

struct FlvTag {
  uint8_t type = 0;
  uint32_t timestamp = 0;
  std::string body;
};

// The tags of an FLV file; empty when it does not parse.
std::vector<FlvTag> readFlv(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<FlvTag> tags;
  if (file.size() < 13 || file.compare(0, 3, "FLV") != 0) return tags;
  const auto u8 = [&file](size_t i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(file[i]));
  };
  size_t offset = 13;  // header and the first previous-tag size
  while (offset + 11 <= file.size()) {
    FlvTag tag;
    tag.type = static_cast<uint8_t>(u8(offset));
    const size_t size = (u8(offset + 1) << 16) | (u8(offset + 2) << 8) | u8(offset + 3);
    tag.timestamp =
        (u8(offset + 7) << 24) | (u8(offset + 4) << 16) | (u8(offset + 5) << 8) | u8(offset + 6);
    if (offset + 11 + size + 4 > file.size()) break;
    tag.body = file.substr(offset + 11, size);
    tags.push_back(std::move(tag));
    offset += 11 + size + 4;
  }
  return tags;
}

// A connected, handshaken client with its chunk stream.
struct Client {
  bool open(uint16_t port) {
    if (socket.createSocket() != 0 || socket.connect("127.0.0.1", port) != 0) return false;
    socket.setRecvTimeout(5 * 1000 * 1000);
    socket.setSendTimeout(5 * 1000 * 1000);
    SrsHandshakeBytes bytes;
    if (SrsSimpleHandshake().clientHandshake(&bytes, &socket) != 0) return false;
    protocol = std::make_unique<SrsProtocol>(&socket);
    return true;
  }

  // Opens the connection to the "live" application and creates a stream;
  // the stream id nginx gave.
  int openStream(uint16_t port, double* stream_id) {
    if (!open(port)) return -1;
    const std::string tc_url = "rtmp://127.0.0.1:" + std::to_string(port) + "/live";
    auto connect = std::make_unique<SrsConnectAppPacket>();
    connect->command_object->set("app", SrsAmf0Any::str("live"));
    connect->command_object->set("flashVer", SrsAmf0Any::str("FMLE/3.0"));
    connect->command_object->set("tcUrl", SrsAmf0Any::str(tc_url));
    connect->command_object->set("type", SrsAmf0Any::str("nonprivate"));
    int ret = protocol->sendAndFreePacket(std::move(connect), 0);
    if (ret != 0) return ret;
    std::unique_ptr<SrsCommonMessage> msg;
    std::unique_ptr<SrsConnectAppResPacket> connected;
    ret = protocol->expectMessage(&msg, &connected);
    if (ret != 0) return ret;
    SrsAmf0Any* code = connected->info->getProperty("code");
    if (code == nullptr || code->toStr() != "NetConnection.Connect.Success") return -1;

    auto create = std::make_unique<SrsCreateStreamPacket>();
    create->transaction_id = 4;  // apart from releaseStream's 2 and FCPublish's 3
    ret = protocol->sendAndFreePacket(std::move(create), 0);
    if (ret != 0) return ret;
    std::unique_ptr<SrsCreateStreamResPacket> created;
    ret = protocol->expectMessage(&msg, &created);
    if (ret != 0) return ret;
    *stream_id = created->stream_id;
    return 0;
  }

  // Reads until an onStatus with `code` arrives; other messages are dropped.
  int waitStatus(const std::string& code) {
    for (;;) {
      std::unique_ptr<SrsCommonMessage> msg;
      std::unique_ptr<SrsCallPacket> call;
      const int ret = protocol->expectMessage(&msg, &call);
      if (ret != 0) return ret;
      if (call->command_name != "onStatus" || !call->arguments || !call->arguments->isObject()) {
        continue;
      }
      SrsAmf0Any* got = call->arguments->toObject()->getProperty("code");
      if (got != nullptr && got->toStr() == code) return 0;
    }
  }

  SimpleSocketStream socket;
  std::unique_ptr<SrsProtocol> protocol;
};

std::unique_ptr<SrsSharedPtrMessage> mediaMessage(const FlvTag& tag, int stream_id) {
  SrsMessageHeader header;
  header.messageType = tag.type;
  header.timestamp = tag.timestamp;
  header.streamId = stream_id;
  header.preferredCid = tag.type == kRtmpMsgAudio ? 6 : 7;
  std::unique_ptr<char[]> payload(new char[tag.body.size()]);
  memcpy(payload.get(), tag.body.data(), tag.body.size());
  auto msg = std::make_unique<SrsSharedPtrMessage>();
  msg->create(&header, std::move(payload), static_cast<int>(tag.body.size()));
  return msg;
}

// ffmpeg making `seconds` of H.264 and AAC, at their pace when `realtime`.
std::vector<std::string> ffmpegSource(int seconds, bool realtime) {
  const std::string duration = std::to_string(seconds);
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error"};
  for (const std::string& graph : {"testsrc=size=320x240:rate=25:duration=" + duration,
                                   "sine=frequency=440:sample_rate=44100:duration=" + duration}) {
    if (realtime) args.push_back("-re");
    args.insert(args.end(), {"-f", "lavfi", "-i", graph});
  }
  args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-bf", "0", "-c:a",
                           "aac", "-b:a", "64k", "-shortest"});
  return args;
}

bool isVideoFrame(const FlvTag& tag) {
  return tag.type == kRtmpMsgVideo && tag.body.size() > 1 && tag.body[1] == 1;
}

TEST(SrsNginxTest, PublishIsRecordedWhole) {
  testing::ScopedTempDir temp("rtmp_publish");
  const std::string canary = "qvxcanary7731";
  // The source: 1 s of H.264 and AAC as FLV.
  std::vector<std::string> make = ffmpegSource(1, /*realtime=*/false);
  make.insert(make.end(), {"-f", "flv", temp.file("source.flv")});
  const testing::PeerRun made = testing::runPeer(make, kPeerLimit);
  ASSERT_EQ(made.exit_code, 0) << made.error_output;
  const std::vector<FlvTag> tags = readFlv(temp.file("source.flv"));
  int source_frames = 0;
  for (const FlvTag& tag : tags) source_frames += isVideoFrame(tag) ? 1 : 0;
  ASSERT_GE(source_frames, 20);

  testing::NginxRtmpServer nginx(temp.path());
  ASSERT_TRUE(nginx.start()) << "nginx with libnginx-mod-rtmp must be installed\n"
                             << nginx.errorLog();
  acquireRtmpLogBridge();
  testing::LogLines lines;
  {
    Client client;
    double stream_id = 0;
    ASSERT_EQ(client.openStream(nginx.port(), &stream_id), 0);
    ASSERT_EQ(
        client.protocol->sendAndFreePacket(SrsFMLEStartPacket::createReleaseStream(canary), 0), 0);
    ASSERT_EQ(client.protocol->sendAndFreePacket(SrsFMLEStartPacket::createFCPublish(canary), 0),
              0);
    auto publish = std::make_unique<SrsPublishPacket>();
    publish->transaction_id = 5;
    publish->stream_name = canary;
    const int sid = static_cast<int>(stream_id);
    ASSERT_EQ(client.protocol->sendAndFreePacket(std::move(publish), sid), 0);
    ASSERT_EQ(client.waitStatus("NetStream.Publish.Start"), 0);

    auto metadata = std::make_unique<SrsOnMetaDataPacket>();
    metadata->metadata->set("width", SrsAmf0Any::number(320));
    metadata->metadata->set("height", SrsAmf0Any::number(240));
    metadata->metadata->set("videocodecid", SrsAmf0Any::number(7));
    metadata->metadata->set("audiocodecid", SrsAmf0Any::number(10));
    ASSERT_EQ(client.protocol->sendAndFreePacket(std::move(metadata), sid), 0);

    std::vector<std::unique_ptr<SrsSharedPtrMessage>> batch;
    for (const FlvTag& tag : tags) {
      if (tag.type != kRtmpMsgAudio && tag.type != kRtmpMsgVideo) continue;
      batch.push_back(mediaMessage(tag, sid));
      if (batch.size() == 16) {
        ASSERT_EQ(client.protocol->sendAndFreeMessages(std::move(batch), sid), 0);
        batch.clear();
      }
    }
    ASSERT_EQ(client.protocol->sendAndFreeMessages(std::move(batch), sid), 0);
  }  // the client closes its connection: nginx ends the session and the recording
  ASSERT_TRUE(nginx.waitForLog("deleteStream")) << nginx.errorLog();
  ASSERT_TRUE(nginx.stop()) << nginx.errorLog();
  releaseRtmpLogBridge();
  // The protocol did log (through the bridge), but never the stream name.
  EXPECT_GE(lines.count("simple handshake success."), 1);
  EXPECT_EQ(lines.count(canary), 0) << lines.all();

  const testing::PeerRun probe = testing::runPeer(
      {"ffprobe", "-v", "error", "-count_frames", "-show_entries",
       "stream=codec_name,nb_read_frames", "-of", "csv=p=0", nginx.recordPath(canary)},
      kPeerLimit);
  ASSERT_EQ(probe.exit_code, 0) << probe.error_output;
  EXPECT_NE(probe.output.find("h264," + std::to_string(source_frames)), std::string::npos)
      << probe.output;
  EXPECT_NE(probe.output.find("aac,"), std::string::npos) << probe.output;
}

TEST(SrsNginxTest, PlayReceivesEveryMessageWhole) {
  testing::ScopedTempDir temp("rtmp_play");
  testing::NginxRtmpServer nginx(temp.path());
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();
  Client client;
  double stream_id = 0;
  ASSERT_EQ(client.openStream(nginx.port(), &stream_id), 0);
  auto play = std::make_unique<SrsPlayPacket>();
  play->stream_name = "ff";
  ASSERT_EQ(client.protocol->sendAndFreePacket(std::move(play), static_cast<int>(stream_id)), 0);
  ASSERT_EQ(client.waitStatus("NetStream.Play.Start"), 0);

  // Play is up: ffmpeg publishes 2 s in real time.
  std::vector<std::string> publish = ffmpegSource(2, /*realtime=*/true);
  publish.insert(publish.end(), {"-f", "flv", nginx.url("ff")});
  testing::PeerProcess ffmpeg;
  ASSERT_TRUE(ffmpeg.start(publish));

  int video_frames = 0;
  int sequence_headers = 0;
  int audio = 0;
  bool unpublished = false;
  while (!unpublished) {
    std::unique_ptr<SrsCommonMessage> msg;
    const int ret = client.protocol->recvMessage(&msg);
    ASSERT_EQ(ret, 0) << "video " << video_frames << ", audio " << audio;
    ASSERT_EQ(msg->size, msg->header.payloadLength);
    const std::string body(msg->payload.get(), static_cast<size_t>(msg->size));
    if (msg->header.messageType == kRtmpMsgVideo) {
      ASSERT_GE(body.size(), 5u);
      ASSERT_TRUE(body[0] == 0x17 || body[0] == 0x27) << int(body[0]);
      if (body[1] == 0) ++sequence_headers;
      if (body[1] == 1) ++video_frames;
    } else if (msg->header.messageType == kRtmpMsgAudio) {
      ASSERT_GE(body.size(), 2u);
      ASSERT_EQ(static_cast<uint8_t>(body[0]) >> 4, 10) << "AAC";
      ++audio;
    } else {
      std::unique_ptr<SrsPacket> packet;
      ASSERT_EQ(client.protocol->decodeMessage(msg.get(), &packet), 0);
      // The publisher's end shows as a stream EOF event.
      auto* control = dynamic_cast<SrsUserControlPacket*>(packet.get());
      unpublished = control != nullptr && control->event_type == kRtmpUserStreamEof;
    }
  }
  EXPECT_EQ(ffmpeg.wait(kPeerLimit), 0) << ffmpeg.errorOutput();
  EXPECT_EQ(client.protocol->inChunkSize(), 4096);
  EXPECT_GE(sequence_headers, 1);
  EXPECT_EQ(video_frames, 50);
  EXPECT_GT(audio, 50);
}

}  // namespace
}  // namespace rtmp
}  // namespace qovix
