#include "sek_sdk/src/facilities/stats_events/reporter/stats_dump_call_sections.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector_impl.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace rtc {
namespace {

// The text of the first object named `key`, from its opening to its closing
// brace; empty when there is none. The dump's values are quoted digits, so
// braces only ever open and close objects.
std::string objectText(const std::string& document, const std::string& key) {
  const size_t at = document.find("\"" + key + "\":{");
  if (at == std::string::npos) return std::string();
  const size_t open = document.find('{', at);
  int depth = 0;
  for (size_t i = open; i < document.size(); ++i) {
    if (document[i] == '{') ++depth;
    if (document[i] == '}' && --depth == 0) return document.substr(open, i - open + 1);
  }
  return std::string();
}

size_t countOf(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

bool pythonParses(const std::string& document, const std::string& folder) {
  const std::string path = folder + "/dump.json";
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  fwrite(document.data(), 1, document.size(), file);
  fclose(file);
  const std::string command =
      "python3 -c \"import json,sys; json.loads(open(sys.argv[1],'rb').read().decode('utf-8'))\" " +
      path;
  return std::system(command.c_str()) == 0;
}

// Objects of every kind as the categories key them; never dereferenced.
template <class Object>
Object* fake(int index) {
  static char storage[16];
  return reinterpret_cast<Object*>(&storage[index]);
}

// Two passes of a collector's categories over readers whose records move
// between the passes, as a live call's would.
class StatsDumpCallSectionsTest : public ::testing::Test {
 protected:
  StatsReaders readers() {
    StatsReaders r;
    r.call = [this](webrtc::Call*) {
      MediaCallStatsRecord call;
      call.sendBandwidthBps = 800000;
      call.recvBandwidthBps = 600000;
      call.pacerDelayMs = 12;
      call.rttMs = 35;
      call.updateTimeMs = second() ? 99 : 1;
      call.probing = true;
      call.wasInAlr = true;
      call.acknowledgedBps = 700000;
      call.delayBasedTargetBitrateBps = 750000;
      return call;
    };
    r.connection = [](IRtcConnection*) {
      ConnectionStatsRecord connection;
      connection.connectionId = 42;
      connection.counters = {61, 5000000000, 7000, 0, 0, 11, 12, 13, 14, 25, 3, -1};
      connection.values = {120, 240, 0, 900, 5};
      return connection;
    };
    r.audioSendStream = [this](webrtc::AudioSendStream*) {
      AudioSendStreamRecord stream;
      stream.localSsrc = 1111;
      stream.bytesSent = second() ? 5000 : 1000;
      stream.packetsSent = second() ? 50 : 10;
      stream.fractionLost = 0.25f;
      stream.rttMs = int64_t{1} << 40;
      return stream;
    };
    r.audioReceiveStream = [](webrtc::AudioReceiveStream*) {
      AudioReceiveStreamRecord stream;
      stream.remoteSsrc = 2222;
      stream.packetsReceived = 77;
      stream.expandRate = 0.5f;
      return stream;
    };
    r.videoSendStream = [this](webrtc::VideoSendStream*) {
      VideoSendStreamRecord stream;
      stream.encodeFrameRate = 15;
      stream.framesEncoded = second() ? 20 : 10;
      stream.qpSumPresent = true;
      stream.qpSum = second() ? 400 : 100;
      VideoSubStreamRecord high;
      high.width = 640;
      high.height = 360;
      high.totalBitrateBps = 500000;
      high.keyFrames = 3;
      high.nackPackets = 4;
      VideoSubStreamRecord flat;
      flat.width = 320;
      stream.subStreams[20] = high;
      stream.subStreams[10] = flat;
      return stream;
    };
    r.videoReceiveStream = [](webrtc::VideoReceiveStream*) {
      VideoReceiveStreamRecord stream;
      stream.ssrc = 3333;
      stream.width = 640;
      stream.freeze200SumMs = 900;
      stream.freeze200Count = 2;
      stream.jitter = 6;
      return stream;
    };
    r.cameraSource = [this](CameraSourceStats*) {
      CameraStatsRecord camera;
      camera.width = 1280;
      camera.capturedFrames = second() ? 160 : 100;
      return camera;
    };
    r.renderer = [this](RendererStats*) {
      RendererStatsRecord renderer;
      renderer.width = 320;
      renderer.renderedFrames = second() ? 50 : 100;  // reset between the passes
      return renderer;
    };
    r.localAudioTrack = [](ILocalAudioTrack*) {
      LocalAudioTrackRecord track;
      track.trackId = 7;
      track.enabled = true;
      track.sentFrames = 500;
      return track;
    };
    r.audioTxMixer = [](AudioMixerWrapper*) {
      AudioTxMixerRecord mixer;
      mixer.mixerId = 9;
      mixer.sources = 2;
      mixer.enabled = true;
      return mixer;
    };
    r.recordedAudioBuffer = [](IAudioMixerSource*) {
      RecordedAudioBufferRecord buffer;
      buffer.bufferedFrames = 4;
      return buffer;
    };
    return r;
  }
  bool second() const { return pass_ == 2; }

  void collectTwice(StatsCategories* c) {
    for (pass_ = 1; pass_ <= 2; ++pass_) {
      c->calls.collect();
      c->connections.collect();
      c->audioSendStreams.collect();
      c->audioReceiveStreams.collect();
      c->videoSendStreams.collect();
      c->videoReceiveStreams.collect();
      c->cameraSources.collect();
      c->renderers.collect();
      c->localAudioTracks.collect();
      c->audioTxMixers.collect();
      c->recordedAudioBuffers.collect();
    }
    pass_ = 2;
  }

  int pass_ = 0;
  testing::ScopedTempDir dir_{"qovix_dump_sections"};
};

TEST_F(StatsDumpCallSectionsTest, EveryRegisteredObjectReachesItsSection) {
  StatsCategories categories(readers());
  categories.calls.add(fake<webrtc::Call>(0));
  categories.connections.add(fake<IRtcConnection>(0));
  categories.audioSendStreams.add(fake<webrtc::AudioSendStream>(0));
  categories.audioReceiveStreams.add(fake<webrtc::AudioReceiveStream>(0));
  categories.videoSendStreams.add(fake<webrtc::VideoSendStream>(0));
  categories.videoReceiveStreams.add(fake<webrtc::VideoReceiveStream>(0));
  categories.cameraSources.add(fake<CameraSourceStats>(0));
  categories.cameraSources.add(fake<CameraSourceStats>(1));
  categories.renderers.add(fake<RendererStats>(0));
  categories.localAudioTracks.add(fake<ILocalAudioTrack>(0));
  categories.audioTxMixers.add(fake<AudioMixerWrapper>(0));
  categories.recordedAudioBuffers.add(fake<IAudioMixerSource>(0));
  collectTwice(&categories);

  StatsDumpSnapshot snapshot;
  addStatsDumpCallSections(categories, &snapshot);
  const std::string document = WriteStatsDumpJson(snapshot);
  ASSERT_TRUE(pythonParses(document, dir_.path())) << document;

  struct Member {
    const char* object;
    const char* member;
    const char* value;
  };
  const Member members[] = {
      {"BuilderInfo_", "send_bandwidth_bps", "800000"},
      {"BuilderInfo_", "recv_bandwidth_bps", "600000"},
      {"BuilderInfo_", "pacer_delay_ms", "12"},
      {"BuilderInfo_", "acknowledged_bps", "700000"},
      {"BuilderInfo_", "delay_based_target_bitrate_bps", "750000"},
      {"BuilderInfo_", "probe", "1"},
      {"BuilderInfo_", "updated", "99"},  // the second pass's reading
      {"BuilderInfo_", "was_in_alr", "1"},
      {"Connection_42", "duration", "61"},
      {"Connection_42", "txBytes", "2147483647"},  // clamped
      {"Connection_42", "rxBytes", "7000"},
      {"Connection_42", "rxAudioKBitRate", "11"},
      {"Connection_42", "txAudioKBitRate", "12"},
      {"Connection_42", "rxVideoKBitRate", "13"},
      {"Connection_42", "txVideoKBitRate", "14"},
      {"Connection_42", "lastmileDelay", "25"},
      {"Connection_42", "userCount", "3"},
      {"Connection_42", "connect_duration", "120"},
      {"Connection_42", "first_audio_duration", "240"},
      {"Connection_42", "first_video_key_frame", "900"},
      {"AudioSendStream_1111", "bytes_sent", "5000"},
      {"AudioSendStream_1111", "packets_sent", "50"},
      // 4000 bytes over the 2 s pass.
      {"AudioSendStream_1111", "bitrate", "16000"},
      {"AudioSendStream_1111", "fraction_lost", "25"},
      {"AudioSendStream_1111", "rtt_ms", "2147483647"},
      {"AudioReceiveStream_2222", "packets_rcvd", "77"},
      {"AudioReceiveStream_2222", "expand_rate", "50"},
      // The sub-stream without a height still names the stream.
      {"VideoSendStream_10_20", "encode_frame_rate", "15"},
      {"VideoSendStream_10_20", "frames_encoded", "20"},
      // 300 QP over the pass's 10 frames.
      {"VideoSendStream_10_20", "qp_average", "30"},
      {"VideoSendStream_10_20", "key_frames", "3"},
      {"VideoSendStream_10_20", "nack_packets", "4"},
      {"VideoReceiveStream_3333", "width", "640"},
      {"VideoReceiveStream_3333", "sum_freeze_200_time_ms", "900"},
      {"VideoReceiveStream_3333", "sum_freeze_200_count", "2"},
      {"VideoReceiveStream_3333", "jitter", "6"},
      {"CameraInfo", "frame_width", "1280"},
      {"CameraInfo", "real_capture_fps", "30"},
      {"RendererInfo", "frame_width", "320"},
      {"RendererInfo", "frame_per_second", "0"},
      {"LocalAudioTrack_7", "enabled", "1"},
      {"LocalAudioTrack_7", "sent_audio_frames", "500"},
      {"AudioTxMixer_9", "number_of_sources", "2"},
      {"RecordedAudioFrameBuffer", "buffered_audio_frames", "4"},
  };
  for (const Member& m : members) {
    SCOPED_TRACE(std::string(m.object) + "." + m.member);
    const std::string object = objectText(document, m.object);
    ASSERT_FALSE(object.empty()) << document;
    EXPECT_NE(object.find("\"" + std::string(m.member) + "\":\"" + m.value + "\""),
              std::string::npos)
        << object;
  }
  const std::string sub_streams = objectText(document, "sub_streams");
  EXPECT_NE(sub_streams.find("\"20\":{"), std::string::npos) << sub_streams;
  EXPECT_EQ(sub_streams.find("\"10\":{"), std::string::npos) << sub_streams;
  EXPECT_EQ(countOf(document, "\"CameraInfo\":{"), 2u);
}

TEST_F(StatsDumpCallSectionsTest, NoRegisteredObjectsAddNothing) {
  StatsCategories categories(readers());
  collectTwice(&categories);
  StatsDumpSnapshot with_sections;
  addStatsDumpCallSections(categories, &with_sections);
  EXPECT_EQ(WriteStatsDumpJson(with_sections), WriteStatsDumpJson(StatsDumpSnapshot()));
  addStatsDumpCallSections(categories, nullptr);  // ignored
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
