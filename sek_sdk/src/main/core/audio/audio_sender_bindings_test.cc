#include "sek_sdk/src/main/core/audio/audio_sender_bindings.h"

#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/main/core/media_sender_nodes.h"

namespace qovix {
namespace rtc {
namespace {

// The senders' own sink registry, sending the way the SDK's senders do.
class EncodedSender : public SenderWithSinks<IAudioEncodedFrameSender, IAudioEncodedFrameSink> {
 public:
  bool sendEncodedAudioFrame(const uint8_t* payload, size_t size,
                             const EncodedAudioFrameInfo& info) override {
    sinks_.notify([&](IAudioEncodedFrameSink* s) { s->onEncodedAudioFrame(payload, size, info); });
    return true;
  }
};

class PcmSender : public SenderWithSinks<IAudioPcmDataSender, IAudioPcmDataSink> {
 public:
  int sendAudioPcmData(const void* data, uint32_t ts, size_t spc, size_t bps, size_t channels,
                       uint32_t rate) override {
    sinks_.notify(
        [&](IAudioPcmDataSink* s) { s->onAudioPcmData(data, ts, spc, bps, channels, rate); });
    return 0;
  }
};

TEST(AudioSenderBindingsTest, EachBindingWithdrawsOnlyItsOwnRegistration) {
  ::rtc::scoped_refptr<EncodedSender> sender(new ::rtc::RefCountedObject<EncodedSender>());
  std::vector<int> first_codecs;
  std::vector<int> second_codecs;
  auto first = std::make_unique<EncodedFrameSenderBinding<EncodedSender>>(
      sender, [&](const uint8_t*, size_t, const EncodedAudioFrameDescription& info) {
        first_codecs.push_back(info.codec);
      });
  EncodedFrameSenderBinding<EncodedSender> second(
      sender, [&](const uint8_t*, size_t size, const EncodedAudioFrameDescription& info) {
        EXPECT_EQ(size, 3u);
        EXPECT_EQ(info.sampleRateHz, 48000);
        EXPECT_EQ(info.numberOfChannels, 2);
        EXPECT_EQ(info.samplesPerChannel, 960);
        second_codecs.push_back(info.codec);
      });
  const uint8_t bytes[3] = {1, 2, 3};
  EncodedAudioFrameInfo info;
  info.codec = 1;
  info.sampleRateHz = 48000;
  info.numberOfChannels = 2;
  info.samplesPerChannel = 960;
  sender->sendEncodedAudioFrame(bytes, sizeof(bytes), info);
  first.reset();
  info.codec = 8;
  sender->sendEncodedAudioFrame(bytes, sizeof(bytes), info);
  EXPECT_EQ(first_codecs, std::vector<int>{1});
  EXPECT_EQ(second_codecs, (std::vector<int>{1, 8})) << "the other binding still receives";
}

TEST(AudioSenderBindingsTest, PcmPushesReachTheNodeUntilTheBindingGoes) {
  ::rtc::scoped_refptr<PcmSender> sender(new ::rtc::RefCountedObject<PcmSender>());
  AudioPcmSourceNode node;
  std::vector<int16_t> samples(160, 5);
  {
    PcmSenderBinding<PcmSender> binding(sender, &node);
    sender->sendAudioPcmData(samples.data(), 0, 160, 2, 1, 16000);
  }
  sender->sendAudioPcmData(samples.data(), 0, 160, 2, 1, 16000);
  EXPECT_EQ(node.getStatistics().pushedFrames, 1u);
  EXPECT_EQ(node.getStatistics().buffered, 1u);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
