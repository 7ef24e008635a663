// The PCM and encoded-frame senders: what they accept, what the sinks get.

#include "sek_sdk/src/main/core/media_sender_nodes.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

class PcmSink : public IAudioPcmDataSink {
 public:
  bool onAudioPcmData(const void* data, uint32_t, size_t samples_per_channel,
                      size_t bytes_per_sample, size_t, uint32_t rate) override {
    const auto* bytes = static_cast<const char*>(data);
    received.emplace_back(bytes, bytes + samples_per_channel * bytes_per_sample);
    rates.push_back(rate);
    pointers.push_back(data);
    return true;
  }
  std::vector<std::string> received;
  std::vector<uint32_t> rates;
  std::vector<const void*> pointers;
};

class FrameSink : public IAudioEncodedFrameSink {
 public:
  bool onEncodedAudioFrame(const uint8_t* payload, size_t size,
                           const EncodedAudioFrameInfo& info) override {
    received.emplace_back(reinterpret_cast<const char*>(payload), size);
    codecs.push_back(info.codec);
    pointers.push_back(payload);
    return true;
  }
  std::vector<std::string> received;
  std::vector<int> codecs;
  std::vector<const void*> pointers;
};

TEST(AudioPcmDataSenderTest, FormatTable) {
  struct Case {
    size_t bytes_per_sample;
    size_t channels;
    uint32_t rate;
    int expected;
    uint32_t passed_rate;
  } cases[] = {
      {4, 2, 44100, 0, 44100}, {4, 2, 44150, 0, 44100}, {2, 1, 48099, 0, 48000},
      {2, 1, 7999, -1, 0},     {6, 3, 16000, -1, 0},    {2, 2, 16000, -1, 0},
      {2, 1, 48100, -1, 0},    {2, 1, 8000, 0, 8000},
  };
  for (const Case& c : cases) {
    qovix_refptr<AudioPcmDataSenderImpl> sender(
        new ::rtc::RefCountedObject<AudioPcmDataSenderImpl>());
    PcmSink sink;
    sender->addSink(&sink);
    std::vector<int16_t> samples(160 * c.channels, 3);
    EXPECT_EQ(
        sender->sendAudioPcmData(samples.data(), 0, 160, c.bytes_per_sample, c.channels, c.rate),
        c.expected)
        << c.rate << " " << c.channels;
    if (c.expected == 0) {
      ASSERT_EQ(sink.rates.size(), 1u);
      EXPECT_EQ(sink.rates[0], c.passed_rate);
    } else {
      EXPECT_TRUE(sink.rates.empty());
    }
    sender->clearSinks();
  }
}

TEST(AudioPcmDataSenderTest, NullEmptyAndOversizedPushesAreRefused) {
  qovix_refptr<AudioPcmDataSenderImpl> sender(
      new ::rtc::RefCountedObject<AudioPcmDataSenderImpl>());
  PcmSink sink;
  sender->addSink(&sink);
  std::vector<int16_t> second(48000 * 2 + 2, 1);
  EXPECT_EQ(sender->sendAudioPcmData(nullptr, 0, 160, 2, 1, 16000), -2);
  EXPECT_EQ(sender->sendAudioPcmData(second.data(), 0, 0, 2, 1, 16000), -2);
  EXPECT_EQ(sender->sendAudioPcmData(second.data(), 0, 48001, 4, 2, 48000), -2);
  EXPECT_EQ(sender->sendAudioPcmData(second.data(), 0, SIZE_MAX / 2, 4, 2, 48000), -2);
  EXPECT_TRUE(sink.received.empty());
  // Exactly one second is still taken.
  EXPECT_EQ(sender->sendAudioPcmData(second.data(), 0, 48000, 4, 2, 48000), 0);
  EXPECT_EQ(sink.received.size(), 1u);
  sender->clearSinks();
}

// Every sink sees the same copy, never the caller's buffer.
TEST(AudioPcmDataSenderTest, SinksShareOneCopy) {
  qovix_refptr<AudioPcmDataSenderImpl> sender(
      new ::rtc::RefCountedObject<AudioPcmDataSenderImpl>());
  PcmSink first, second;
  sender->addSink(&first);
  sender->addSink(&second);
  std::vector<int16_t> samples(160);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i);
  ASSERT_EQ(sender->sendAudioPcmData(samples.data(), 0, 160, 2, 1, 16000), 0);
  ASSERT_EQ(first.pointers.size(), 1u);
  ASSERT_EQ(second.pointers.size(), 1u);
  EXPECT_EQ(first.pointers[0], second.pointers[0]);
  EXPECT_NE(first.pointers[0], static_cast<const void*>(samples.data()));
  EXPECT_EQ(first.received[0],
            std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2));
  sender->clearSinks();
}

// Chunks are reused from push to push; a push made from inside a sink gets
// its own, so the outer sink's bytes stay as they were sent.
TEST(AudioPcmDataSenderTest, PushFromInsideASinkKeepsTheOuterBytes) {
  qovix_refptr<AudioPcmDataSenderImpl> sender(
      new ::rtc::RefCountedObject<AudioPcmDataSenderImpl>());
  const std::vector<int16_t> outer(160, 1111);
  const std::vector<int16_t> inner(160, -2222);
  class EchoSink : public IAudioPcmDataSink {
   public:
    explicit EchoSink(AudioPcmDataSenderImpl* sender, const std::vector<int16_t>* inner)
        : sender_(sender), inner_(inner) {}
    bool onAudioPcmData(const void* data, uint32_t, size_t samples_per_channel,
                        size_t bytes_per_sample, size_t, uint32_t) override {
      const auto* bytes = static_cast<const char*>(data);
      const size_t size = samples_per_channel * bytes_per_sample;
      if (depth_++ == 0) {
        EXPECT_EQ(sender_->sendAudioPcmData(inner_->data(), 0, 160, 2, 1, 16000), 0);
        // Read after the nested push: still this push's bytes.
        outer_seen.assign(bytes, bytes + size);
      } else {
        inner_seen.assign(bytes, bytes + size);
      }
      --depth_;
      return true;
    }
    std::string outer_seen;
    std::string inner_seen;

   private:
    AudioPcmDataSenderImpl* sender_;
    const std::vector<int16_t>* inner_;
    int depth_ = 0;
  } sink(sender.get(), &inner);
  sender->addSink(&sink);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(sender->sendAudioPcmData(outer.data(), 0, 160, 2, 1, 16000), 0) << round;
    EXPECT_EQ(sink.outer_seen, std::string(reinterpret_cast<const char*>(outer.data()), 320))
        << round;
    EXPECT_EQ(sink.inner_seen, std::string(reinterpret_cast<const char*>(inner.data()), 320))
        << round;
    EXPECT_TRUE(sender->holdsSpareChunk()) << round;
  }
  sender->clearSinks();
}

TEST(AudioEncodedFrameSenderTest, EveryPushAnswersTrueEmptyIsSentNullWithSizeIsNot) {
  qovix_refptr<AudioEncodedFrameSenderImpl> sender(
      new ::rtc::RefCountedObject<AudioEncodedFrameSenderImpl>());
  FrameSink sink, other;
  sender->addSink(&sink);
  sender->addSink(&other);
  EncodedAudioFrameInfo info;
  info.codec = 8;
  EXPECT_TRUE(sender->sendEncodedAudioFrame(nullptr, 5, info));
  EXPECT_TRUE(sink.received.empty());
  EXPECT_TRUE(sender->sendEncodedAudioFrame(nullptr, 0, info));
  uint8_t bytes[] = {1, 2, 3};
  EXPECT_TRUE(sender->sendEncodedAudioFrame(bytes, sizeof(bytes), info));
  bytes[0] = 9;  // reused at once: the sinks hold their copy
  ASSERT_EQ(sink.received.size(), 2u);
  EXPECT_EQ(sink.received[0], "");
  EXPECT_EQ(sink.received[1], std::string("\x01\x02\x03", 3));
  EXPECT_EQ(sink.codecs[1], 8);
  EXPECT_EQ(sink.pointers[1], other.pointers[1]);
  EXPECT_NE(sink.pointers[1], static_cast<const void*>(bytes));
  sender->clearSinks();
  // Without sinks a push still answers true.
  EXPECT_TRUE(sender->sendEncodedAudioFrame(bytes, sizeof(bytes), info));
}

// The first two calls of the process are traced with their arguments, the
// third with a note, later ones not at all, whichever sender is called.
TEST(AudioSendersTest, TracesThinOutAfterTheThirdCallOfTheProcess) {
  testing::LogCapture capture(0xFFFF);
  AudioEncodedFrameSenderImpl::trace_calls_.store(0);
  AudioPcmDataSenderImpl::trace_calls_.store(0);
  qovix_refptr<AudioEncodedFrameSenderImpl> frames[2] = {
      new ::rtc::RefCountedObject<AudioEncodedFrameSenderImpl>(),
      new ::rtc::RefCountedObject<AudioEncodedFrameSenderImpl>()};
  qovix_refptr<AudioPcmDataSenderImpl> pcm[2] = {
      new ::rtc::RefCountedObject<AudioPcmDataSenderImpl>(),
      new ::rtc::RefCountedObject<AudioPcmDataSenderImpl>()};
  EncodedAudioFrameInfo info;
  info.codec = 2;
  info.sampleRateHz = 48000;
  info.samplesPerChannel = 960;
  info.numberOfChannels = 1;
  const uint8_t payload[4] = {1, 2, 3, 4};
  std::vector<int16_t> samples(160);
  for (int i = 0; i < 4; ++i) {
    frames[i % 2]->sendEncodedAudioFrame(payload, sizeof(payload), info);
    pcm[i % 2]->sendAudioPcmData(samples.data(), 7, 160, 2, 1, 16000);
  }
  const std::string& api = capture.apiText();
  const auto occurrences = [&api](const std::string& text) {
    int n = 0;
    for (size_t at = api.find(text); at != std::string::npos; at = api.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(occurrences("AudioEncodedFrameSenderImpl::sendEncodedAudioFrame(this:"), 3) << api;
  EXPECT_EQ(occurrences(", payload_size:4, audioFrameInfo:(speech:1, codec:2, sampleRateHz:48000, "
                        "samplesPerChannel:960, sendEvenIfEmpty:1, numberOfChannels:1)"),
            2)
      << api;
  EXPECT_EQ(occurrences("AudioPcmDataSenderImpl::sendAudioPcmData(this:"), 3) << api;
  EXPECT_EQ(occurrences(", capture_timestamp:7, samples_per_channel:160, bytes_per_sample:2, "
                        "number_of_channels:1, sample_rate:16000)"),
            2)
      << api;
  EXPECT_EQ(occurrences("... (ignore to avoid too many logs)"), 2) << api;
}

// Pushes from several threads while sinks come and go. Each thread pushes
// samples of its own value, so a chunk shared by two pushes at once shows as
// a push whose samples differ.
TEST(AudioPcmDataSenderTest, ConcurrentPushesAndSinkChanges) {
  qovix_refptr<AudioPcmDataSenderImpl> sender(
      new ::rtc::RefCountedObject<AudioPcmDataSenderImpl>());
  std::atomic<bool> stop{false};
  std::vector<std::thread> pushers;
  for (int t = 0; t < 3; ++t) {
    pushers.emplace_back([&, t] {
      std::vector<int16_t> samples(320, static_cast<int16_t>(t + 1));
      while (!stop.load()) sender->sendAudioPcmData(samples.data(), 0, 160, 4, 2, 16000);
    });
  }
  class CountingSink : public IAudioPcmDataSink {
   public:
    bool onAudioPcmData(const void* data, uint32_t, size_t samples_per_channel,
                        size_t bytes_per_sample, size_t, uint32_t) override {
      const auto* samples = static_cast<const int16_t*>(data);
      const size_t total = samples_per_channel * bytes_per_sample / sizeof(int16_t);
      for (size_t i = 1; i < total; ++i) {
        if (samples[i] != samples[0]) {
          torn.fetch_add(1);
          break;
        }
      }
      count.fetch_add(1);
      return true;
    }
    std::atomic<int> count{0};
    std::atomic<int> torn{0};
  } sink;
  // Heard from the start, so that the pushes overlap while it listens.
  sender->addSink(&sink);
  while (sink.count.load() < 300) std::this_thread::yield();
  sender->clearSinks();
  for (int i = 0; i < 200; ++i) {
    sender->addSink(&sink);
    sender->clearSinks();
  }
  stop.store(true);
  for (std::thread& t : pushers) t.join();
  EXPECT_EQ(sink.torn.load(), 0);
  // Once cleared, the sink hears nothing more.
  const int heard = sink.count.load();
  std::vector<int16_t> samples(320, 1);
  EXPECT_EQ(sender->sendAudioPcmData(samples.data(), 0, 160, 4, 2, 16000), 0);
  EXPECT_EQ(sink.count.load(), heard);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
