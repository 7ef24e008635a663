// The jitter buffer's parts against GStreamer 1.22: rtpredenc packets split
// by the RED splitter, rtpdtmfsrc packets parsed into the DTMF buffer, and
// our tone generator against dtmfsrc.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/dtmf_buffer.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/dtmf_tone_generator.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/red_payload_splitter.h"
#include "media_engine2/qovix/modules/audio_coding/test/audio_codec_test_support.h"
#include "testing/audio/audio_peers.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/test_environment.h"

namespace webrtc {
namespace {

using ::qovix::testing::ReadRtpStream;
using ::qovix::testing::RtpAudioPacket;
using ::qovix::testing::ScopedTempDir;

TEST(NetEqGstPeerTest, RtpredencPacketsSplitIntoTheOpusPayloads) {
  ScopedTempDir dir("gst_red");
  const std::string plain = dir.path() + "/plain.rtp";
  const std::string red = dir.path() + "/red.rtp";
  ASSERT_TRUE(::qovix::testing::runAudioPeer({"gst-launch-1.0",
                                              "-q",
                                              "audiotestsrc",
                                              "num-buffers=25",
                                              "samplesperbuffer=960",
                                              "!",
                                              "audio/x-raw,rate=48000,channels=1",
                                              "!",
                                              "opusenc",
                                              "!",
                                              "rtpopuspay",
                                              "pt=111",
                                              "!",
                                              "tee",
                                              "name=t",
                                              "t.",
                                              "!",
                                              "queue",
                                              "!",
                                              "rtpstreampay",
                                              "!",
                                              "filesink",
                                              "location=" + plain,
                                              "t.",
                                              "!",
                                              "queue",
                                              "!",
                                              "rtpredenc",
                                              "pt=122",
                                              "distance=1",
                                              "!",
                                              "rtpstreampay",
                                              "!",
                                              "filesink",
                                              "location=" + red}));
  std::vector<RtpAudioPacket> opus;
  std::vector<RtpAudioPacket> red_packets;
  ASSERT_TRUE(ReadRtpStream(plain, &opus));
  ASSERT_TRUE(ReadRtpStream(red, &red_packets));
  ASSERT_GE(opus.size(), 20u);
  ASSERT_EQ(opus.size(), red_packets.size());

  RedPayloadSplitter splitter;
  for (size_t i = 0; i < red_packets.size(); ++i) {
    EXPECT_EQ(122, red_packets[i].payload_type);
    PacketList list;
    Packet packet;
    packet.payload_type = 122;
    packet.timestamp = red_packets[i].timestamp;
    packet.payload.SetData(red_packets[i].payload.data(), red_packets[i].payload.size());
    list.push_back(std::move(packet));
    ASSERT_TRUE(splitter.SplitRed(&list)) << i;
    ASSERT_EQ(i == 0 ? 1u : 2u, list.size()) << i;
    const Packet& primary = list.front();
    EXPECT_EQ(111, primary.payload_type);
    EXPECT_EQ(0, primary.priority.red_level);
    EXPECT_EQ(opus[i].timestamp, primary.timestamp);
    EXPECT_EQ(opus[i].payload,
              std::vector<uint8_t>(primary.payload.data(),
                                   primary.payload.data() + primary.payload.size()));
    if (i > 0) {
      const Packet& redundant = list.back();
      EXPECT_EQ(1, redundant.priority.red_level);
      EXPECT_EQ(opus[i - 1].timestamp, redundant.timestamp);
      EXPECT_EQ(opus[i - 1].payload,
                std::vector<uint8_t>(redundant.payload.data(),
                                     redundant.payload.data() + redundant.payload.size()));
    }
  }
}

// Runs `description` in the DTMF peer, which plays one event until `file`
// holds `bytes` bytes.
bool RunDtmfPipeline(const std::string& description, const std::string& source_name, int number,
                     int volume, const std::string& file, size_t bytes) {
  return ::qovix::testing::runAudioPeer(
      {::qovix::testing::buildDir() + "/testing/gst_dtmf_peer/gst_dtmf_peer", description,
       source_name, std::to_string(number), std::to_string(volume), file, std::to_string(bytes)});
}

TEST(NetEqGstPeerTest, RtpdtmfsrcPacketsParseIntoTheDtmfBuffer) {
  ScopedTempDir dir("gst_dtmf");
  const std::string file = dir.path() + "/dtmf.rtp";
  ASSERT_TRUE(
      RunDtmfPipeline("rtpdtmfsrc name=src pt=101 clock-rate=8000 ! rtpstreampay ! "
                      "filesink buffer-mode=unbuffered location=" +
                          file,
                      "src", 7, 12, file, 400));
  std::vector<RtpAudioPacket> packets;
  ASSERT_TRUE(ReadRtpStream(file, &packets));
  ASSERT_GE(packets.size(), 5u);
  DtmfBuffer buffer(8000);
  int longest = 0;
  bool ended = false;
  for (const RtpAudioPacket& p : packets) {
    EXPECT_EQ(101, p.payload_type);
    EXPECT_EQ(packets.front().timestamp, p.timestamp);  // one event, one start
    DtmfEvent event;
    ASSERT_EQ(DtmfBuffer::kOK,
              DtmfBuffer::ParseEvent(p.timestamp, p.payload.data(), p.payload.size(), &event));
    EXPECT_EQ(7, event.event_no);
    EXPECT_EQ(12, event.volume);
    if (!ended) longest = std::max(longest, event.duration);
    ended = ended || event.end_bit;
    ASSERT_EQ(DtmfBuffer::kOK, buffer.InsertEvent(event));
  }
  // All packets of one event merge into one, as long as the longest before
  // its end (GStreamer may stop before sending the end packets).
  ASSERT_EQ(1u, buffer.Length());
  DtmfEvent due;
  ASSERT_TRUE(buffer.GetEvent(packets.front().timestamp, &due));
  EXPECT_EQ(ended, due.end_bit);
  EXPECT_EQ(longest, due.duration);
  EXPECT_EQ(7, due.event_no);
}

double Goertzel(const std::vector<int16_t>& x, double frequency, int rate) {
  const double w = 2 * M_PI * frequency / rate;
  double s1 = 0, s2 = 0;
  for (int16_t v : x) {
    const double s = v + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
}

TEST(NetEqGstPeerTest, ToneGeneratorCarriesTheSameFrequenciesAsDtmfsrc) {
  ScopedTempDir dir("gst_dtmfsrc");
  const std::string file = dir.path() + "/tone.raw";
  constexpr int kRate = 8000;
  constexpr int kEvent = 9;  // 852 Hz and 1477 Hz
  ASSERT_TRUE(
      RunDtmfPipeline("dtmfsrc name=src ! audio/x-raw,rate=8000,channels=1,format=S16LE ! "
                      "filesink buffer-mode=unbuffered location=" +
                          file,
                      "src", kEvent, 10, file, 3200));
  std::vector<int16_t> theirs;
  ASSERT_TRUE(::qovix::testing::readRawPcm(file, &theirs));
  ASSERT_GE(theirs.size(), 1600u);
  theirs.resize(1600);

  DtmfToneGenerator generator;
  ASSERT_EQ(0, generator.Init(kRate, kEvent, 10));
  AudioMultiVector out(1);
  ASSERT_EQ(1600, generator.Generate(1600, &out));
  std::vector<int16_t> ours(1600);
  out[0].CopyTo(1600, 0, ours.data());

  for (const std::vector<int16_t>* signal : {&theirs, &ours}) {
    const double low = Goertzel(*signal, 852, kRate);
    const double high = Goertzel(*signal, 1477, kRate);
    const double other_low = Goertzel(*signal, 697, kRate);
    const double other_high = Goertzel(*signal, 1209, kRate);
    EXPECT_GT(low, 100 * other_low);
    EXPECT_GT(high, 100 * other_high);
  }
}

}  // namespace
}  // namespace webrtc
