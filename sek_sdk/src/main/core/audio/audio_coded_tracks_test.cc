// The tracks fed with encoded frames and with media packets: what their
// senders push reaches the engine's input only while the track is enabled
// and published, the input's refusal comes back to the push, an unpublished
// or destroyed track sends nothing; the packet track has no state or
// statistics, the encoded-frame track no statistics entry; the frame track
// sends decoded PCM through a new sender per publishing.

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/core/audio/audio_local_track_encoded_frame.h"
#include "sek_sdk/src/main/core/audio/audio_local_track_frame.h"
#include "sek_sdk/src/main/core/audio/audio_local_track_packet.h"
#include "sek_sdk/src/main/core/audio/audio_track_test_support.h"
#include "sek_sdk/src/main/core/media_sender_nodes.h"
#include "testing/audio_track_fakes/audio_track_fakes.h"
#include "testing/runtime/log_lines.h"

namespace qovix {
namespace rtc {
namespace {

using qovix::testing::FakeCodedInput;
using CodedTracksTest = test::AudioTrackTest;

constexpr int kOpus = 1;

// One coded track as the tests drive it: its input set as publishing sets
// it, a push straight into its sink (taken or not), and a push through the
// application's sender.
struct CodedTrack {
  const char* kind;
  qovix_refptr<ILocalAudioTrackEx> track;
  std::function<void(std::shared_ptr<FakeCodedInput>)> setInput;
  std::function<bool(const std::string&)> push;
  std::function<void(const std::string&)> send;
};

EncodedAudioFrameInfo opusInfo() {
  EncodedAudioFrameInfo info;
  info.codec = kOpus;
  info.sampleRateHz = 48000;
  info.samplesPerChannel = 960;
  info.numberOfChannels = 2;
  return info;
}

CodedTrack encodedFrameTrack() {
  qovix_refptr<AudioEncodedFrameSenderImpl> sender(
      new ::rtc::RefCountedObject<AudioEncodedFrameSenderImpl>());
  qovix_refptr<LocalAudioTrackEncodedFrameImpl> track(
      new ::rtc::RefCountedObject<LocalAudioTrackEncodedFrameImpl>(sender));
  CodedTrack coded;
  coded.kind = "encoded frames";
  coded.track = track;
  // `coded.track` keeps the track alive for the closures.
  LocalAudioTrackEncodedFrameImpl* raw = track.get();
  coded.setInput = [raw](std::shared_ptr<FakeCodedInput> input) {
    raw->setEncodedFrameInput(std::move(input));
  };
  coded.push = [raw](const std::string& bytes) {
    return raw->onEncodedAudioFrame(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                    opusInfo());
  };
  coded.send = [sender](const std::string& bytes) {
    EXPECT_TRUE(sender->sendEncodedAudioFrame(reinterpret_cast<const uint8_t*>(bytes.data()),
                                              bytes.size(), opusInfo()));
  };
  return coded;
}

CodedTrack packetTrack() {
  qovix_refptr<MediaPacketSenderImpl> sender(new ::rtc::RefCountedObject<MediaPacketSenderImpl>());
  qovix_refptr<LocalAudioTrackPacketImpl> track(
      new ::rtc::RefCountedObject<LocalAudioTrackPacketImpl>(sender));
  CodedTrack coded;
  coded.kind = "media packets";
  coded.track = track;
  LocalAudioTrackPacketImpl* raw = track.get();
  coded.setInput = [raw](std::shared_ptr<FakeCodedInput> input) {
    raw->setMediaPacketInput(std::move(input));
  };
  media::base::PacketOptions options;
  options.tag = 7;
  options.audioLevelIndication = 30;
  coded.push = [raw, options](const std::string& bytes) {
    return raw->onMediaPacket(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                              options) == 0;
  };
  coded.send = [sender, options](const std::string& bytes) {
    EXPECT_EQ(sender->sendMediaPacket(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                      options),
              0);
  };
  return coded;
}

TEST_F(CodedTracksTest, PushesReachTheInputOnlyWhileEnabledAndPublished) {
  enum Input { kNone, kTaking, kRefusing };
  struct Step {
    const char* what;
    bool enabled;
    bool published;
    Input input;
    bool taken;
    // What the taking and the refusing input hold after the step.
    size_t inTaking;
    size_t inRefusing;
  };
  const Step steps[] = {
      {"not enabled, not published", false, false, kNone, false, 0, 0},
      {"enabled, not published", true, false, kNone, false, 0, 0},
      {"published while disabled", false, true, kTaking, false, 0, 0},
      {"enabled and published", true, true, kTaking, true, 1, 0},
      {"the input refuses", true, true, kRefusing, false, 1, 1},
      {"published again", true, true, kTaking, true, 2, 1},
      {"disabled again", false, true, kTaking, false, 2, 1},
      {"enabled, then unpublished", true, false, kNone, false, 2, 1},
  };
  for (CodedTrack (*make)() : {&encodedFrameTrack, &packetTrack}) {
    // The only reference to the track: the end of the case destroys it.
    CodedTrack coded = make();
    SCOPED_TRACE(coded.kind);
    auto input = std::make_shared<FakeCodedInput>();
    auto refusing = std::make_shared<FakeCodedInput>(-1);
    int n = 0;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      coded.track->setEnabled(step.enabled);
      if (step.published) {
        coded.track->attach(nullptr, nullptr, 7);
        coded.setInput(step.input == kRefusing ? refusing : input);
      } else {
        coded.track->detach(ILocalAudioTrackEx::UNPUBLISH);
      }
      const std::string bytes = "frame " + std::to_string(++n);
      EXPECT_EQ(coded.push(bytes), step.taken);
      ASSERT_EQ(input->pieces().size(), step.inTaking);
      ASSERT_EQ(refusing->pieces().size(), step.inRefusing);
      if (step.taken) {
        EXPECT_EQ(input->pieces().back().bytes, bytes);
      }
    }

    // The sender's path leads to the same place, with what the sender was
    // told about the piece.
    coded.track->setEnabled(true);
    coded.track->attach(nullptr, nullptr, 7);
    coded.setInput(input);
    coded.send("through the sender");
    std::vector<FakeCodedInput::Piece> pieces = input->pieces();
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces.back().bytes, "through the sender");
    if (std::string(coded.kind) == "encoded frames") {
      EXPECT_EQ(pieces.back().codec, kOpus);
      EXPECT_EQ(pieces.back().sampleRate, 48000);
      EXPECT_EQ(pieces.back().channels, 2);
    } else {
      EXPECT_EQ(pieces.back().timestamp, 7u);
      EXPECT_EQ(pieces.back().level, 30);
    }

    // Gone, the track is no longer a sink of its sender.
    coded.track->detach(ILocalAudioTrackEx::TRACK_DESTROYED);
    coded.setInput(input);
    coded.track = nullptr;
    coded.push = nullptr;
    coded.setInput = nullptr;
    coded.send("after the track");
    EXPECT_EQ(input->pieces().size(), 3u);
  }
}

TEST_F(CodedTracksTest, PacketTrackHasNoStateFiltersOrStatistics) {
  CodedTrack coded = packetTrack();
  coded.track->setEnabled(true);
  EXPECT_TRUE(coded.track->isEnabled());
  EXPECT_EQ(coded.track->getState(), 0);
  coded.track->attach(nullptr, nullptr, 7);
  EXPECT_EQ(coded.track->getState(), 0);
  const LocalAudioTrackStatistics stats = coded.track->getStatistics();
  EXPECT_EQ(stats.source_id, 0u);
  EXPECT_EQ(stats.sent_audio_frames, 0u);
  EXPECT_FALSE(stats.enabled);
  qovix_refptr<IAudioFilter> filter(new test::PresetFilter("f", 1));
  EXPECT_FALSE(coded.track->addAudioFilter(filter, 0));
  EXPECT_EQ(coded.track->getAudioFilter("f"), nullptr);
  EXPECT_FALSE(coded.track->addAudioSink(nullptr, AudioSinkWants()));
  int volume = -1;
  EXPECT_EQ(coded.track->getPublishVolume(&volume), -4);
  EXPECT_EQ(volume, -1);
}

TEST_F(CodedTracksTest, EncodedFrameTrackKeepsSourceIdZeroAndReportsSendingOnceAttached) {
  CodedTrack coded = encodedFrameTrack();
  coded.track->attach(nullptr, nullptr, 0x1234);
  EXPECT_EQ(coded.track->getStatistics().source_id, 0u);
  coded.track->detach(ILocalAudioTrackEx::UNPUBLISH);
  coded.track->setEnabled(true);
  // Once attached, enabling reports sending even after the unpublish; but
  // nothing is sent without an input.
  EXPECT_EQ(coded.track->getState(), 2);
  EXPECT_FALSE(coded.push("after the unpublish"));
  EXPECT_EQ(coded.track->adjustPublishVolume(50), -4);
}

// "Decodes" a frame by reading its bytes as 16-bit samples and hands them
// to every output (any thread).
class ByteDecoder : public IAudioFrameDecoder {
 public:
  void decodeFrame(const uint8_t* data, size_t length,
                   const EncodedAudioFrameDescription& info) override {
    std::vector<int16_t> samples(length / sizeof(int16_t));
    if (!samples.empty()) std::memcpy(samples.data(), data, samples.size() * sizeof(int16_t));
    const size_t channels = static_cast<size_t>(info.numberOfChannels);
    std::lock_guard<std::mutex> lock(mutex_);
    for (IAudioPcmInput* output : outputs_) {
      output->pushPcm(samples.data(), samples.size() / channels, channels,
                      static_cast<uint32_t>(info.sampleRateHz));
    }
  }
  void addOutput(IAudioPcmInput* output) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (output != nullptr) outputs_.push_back(output);
  }
  void removeOutput(IAudioPcmInput* output) override {
    std::lock_guard<std::mutex> lock(mutex_);
    outputs_.erase(std::remove(outputs_.begin(), outputs_.end(), output), outputs_.end());
  }
  size_t outputs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return outputs_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<IAudioPcmInput*> outputs_;
};

// The frame track decodes into a PCM data sender made at each publishing
// and sends the PCM as the PCM track does: only while enabled and
// published, never through the sender of an earlier publishing.
TEST_F(CodedTracksTest, FrameTrackSendsDecodedPcmThroughANewSenderPerPublishing) {
  qovix_refptr<AudioEncodedFrameSenderImpl> frames(
      new ::rtc::RefCountedObject<AudioEncodedFrameSenderImpl>());
  auto decoder = std::make_unique<ByteDecoder>();
  ByteDecoder* decoding = decoder.get();
  qovix_refptr<LocalAudioTrackFrameImpl> track(
      new ::rtc::RefCountedObject<LocalAudioTrackFrameImpl>(nullptr, frames, std::move(decoder)));
  auto node = std::make_shared<test::PcmNode>();
  std::vector<int16_t> stereo(480 * 2);
  for (size_t i = 0; i < stereo.size(); ++i) stereo[i] = static_cast<int16_t>(1000 + i);
  EncodedAudioFrameInfo info;
  info.codec = kOpus;
  info.sampleRateHz = 48000;
  info.samplesPerChannel = 480;
  info.numberOfChannels = 2;
  const auto push = [&] {
    EXPECT_TRUE(frames->sendEncodedAudioFrame(reinterpret_cast<const uint8_t*>(stereo.data()),
                                              stereo.size() * sizeof(int16_t), info));
  };
  const auto publish = [&] {
    track->attach(nullptr, nullptr, 7);
    track->setPcmInput(node);
  };

  EXPECT_EQ(track->getAudioPcmDataSender(), nullptr);
  push();  // neither enabled nor published
  track->setEnabled(true);
  push();  // not published
  EXPECT_TRUE(node->pushed().empty());
  publish();
  qovix_refptr<IAudioPcmDataSender> first = track->getAudioPcmDataSender();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(decoding->outputs(), 1u);
  push();
  std::vector<int16_t> pushed = node->pushed();
  EXPECT_EQ(pushed, stereo);
  EXPECT_EQ(node->lastChannels(), 2u);
  EXPECT_EQ(node->lastRate(), 48000u);

  track->detach(ILocalAudioTrackEx::UNPUBLISH);
  EXPECT_EQ(decoding->outputs(), 0u);
  push();
  EXPECT_EQ(node->pushed().size(), stereo.size());

  // Published again: a new sender; the first no longer reaches the track.
  publish();
  qovix_refptr<IAudioPcmDataSender> second = track->getAudioPcmDataSender();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(decoding->outputs(), 1u);
  EXPECT_EQ(first->sendAudioPcmData(stereo.data(), 0, 480, 4, 2, 48000), 0);
  EXPECT_EQ(node->pushed().size(), stereo.size());
  push();
  EXPECT_EQ(node->pushed().size(), 2 * stereo.size());
  track->setEnabled(false);
  push();
  EXPECT_EQ(node->pushed().size(), 2 * stereo.size());

  // Gone while published: no longer a sink of the frame sender.
  track->setEnabled(true);
  track = nullptr;
  push();
  EXPECT_EQ(node->pushed().size(), 2 * stereo.size());
}

// A frame track gives its publication back once. Destroyed while
// published it detaches with reason 1 and the PCM track under it, already
// detached, only warns; destroyed unpublished both detaches only warn. A
// second detach of a PCM track changes nothing either.
TEST_F(CodedTracksTest, DetachingWhatIsNotPublishedOnlyWarns) {
  const std::string warning = "[LAC]: Local audio pcm track has not been published";
  const std::string base_detach = "LocalAudioTrackImpl::detach(";
  struct Case {
    const char* name;
    bool frameTrack;
    bool published;
    bool detachTwice;
    int baseDetaches;
    int warnings;
  };
  const Case cases[] = {
      {"frame track destroyed while published", true, true, false, 1, 1},
      {"frame track destroyed unpublished", true, false, false, 0, 2},
      {"pcm track detached twice, then destroyed", false, true, true, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qovix::testing::LogLines lines(commons::kLogWarning | commons::kLogApiTrace);
    qovix_refptr<LocalAudioPcmTrack> track;
    if (c.frameTrack) {
      qovix_refptr<AudioEncodedFrameSenderImpl> frames(
          new ::rtc::RefCountedObject<AudioEncodedFrameSenderImpl>());
      track = new ::rtc::RefCountedObject<LocalAudioTrackFrameImpl>(
          nullptr, frames, std::make_unique<ByteDecoder>());
    } else {
      track = new ::rtc::RefCountedObject<LocalAudioPcmTrack>(nullptr);
    }
    if (c.published) track->attach(nullptr, nullptr, 7);
    if (c.detachTwice) {
      track->detach(ILocalAudioTrackEx::UNPUBLISH);
      EXPECT_EQ(lines.count(warning, commons::kLogWarning), 0);
      track->detach(ILocalAudioTrackEx::UNPUBLISH);
      EXPECT_EQ(lines.count(warning, commons::kLogWarning), 1);
    }
    track = nullptr;
    EXPECT_EQ(lines.count(base_detach, commons::kLogApiTrace), c.baseDetaches) << lines.all();
    EXPECT_EQ(lines.count(warning, commons::kLogWarning), c.warnings) << lines.all();
    if (c.baseDetaches != 0 && !c.detachTwice) {
      EXPECT_EQ(lines.count("reason: 1", commons::kLogApiTrace), 1) << lines.all();
    }
  }
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
