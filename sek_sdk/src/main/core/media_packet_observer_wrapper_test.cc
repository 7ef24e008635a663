#include "sek_sdk/src/main/core/media_packet_observer_wrapper.h"

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/core/media_sender_nodes.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

using media::base::PacketOptions;

struct Received {
  std::string bytes;
  uint32_t tag;
  int level;
};

class RecordingPacketObserver : public IMediaPacketObserver {
 public:
  bool onMediaPacketReceived(const uint8_t* packet, size_t length,
                             const PacketOptions& options) override {
    std::function<void()> hook;
    notifier.update([&] {
      received.push_back({std::string(reinterpret_cast<const char*>(packet), length), options.tag,
                          options.audioLevelIndication});
      hook = on_packet;
    });
    if (hook) hook();
    return true;
  }
  bool waitFor(size_t n) {
    return notifier.waitUntil([&] { return received.size() >= n; });
  }
  std::vector<Received> snapshot() {
    auto lock = notifier.lock();
    return received;
  }
  testing::Notifier notifier;
  std::vector<Received> received;
  std::function<void()> on_packet;
};

class RecordingPacketSink : public IMediaPacketSink {
 public:
  int onMediaPacket(const uint8_t* packet, size_t length, const PacketOptions& options) override {
    calls.push_back(std::string(reinterpret_cast<const char*>(packet), length) + "/" +
                    std::to_string(options.tag) + "/" +
                    std::to_string(options.audioLevelIndication));
    return 0;
  }
  std::vector<std::string> calls;
};

const uint8_t* bytesOf(const char* s) { return reinterpret_cast<const uint8_t*>(s); }
const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

int occurrences(const std::string& text, const std::string& needle) {
  int found = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++found;
  }
  return found;
}

class MediaPacketSenderTest : public ::testing::Test {
 protected:
  ::rtc::scoped_refptr<IMediaPacketSender> sender_{
      new ::rtc::RefCountedObject<MediaPacketSenderImpl>()};
  RecordingPacketSink sink_;
};

TEST_F(MediaPacketSenderTest, AudioLevelAbove127IsRefusedWithTwoAndLogged) {
  testing::LogCapture capture;
  sender_->addSink(&sink_);
  PacketOptions options;
  options.tag = 9;
  options.audioLevelIndication = 127;
  EXPECT_EQ(0, sender_->sendMediaPacket(bytesOf("ab"), 2, options));
  options.audioLevelIndication = 128;
  EXPECT_EQ(2, sender_->sendMediaPacket(bytesOf("cd"), 2, options));
  options.audioLevelIndication = 255;
  EXPECT_EQ(2, sender_->sendMediaPacket(bytesOf("ef"), 2, options));
  EXPECT_EQ((std::vector<std::string>{"ab/9/127"}), sink_.calls);
  EXPECT_EQ(1, capture.count("Invalid audioLevelIndication[128], expected [0 ~ 127]"));
  EXPECT_EQ(1, capture.count("Invalid audioLevelIndication[255], expected [0 ~ 127]"));
}

TEST_F(MediaPacketSenderTest, TraceThinsOutAfterTheThirdCallOfTheProcess) {
  testing::LogCapture capture(0xFFFF);
  MediaPacketSenderImpl::trace_calls_.store(0);
  ::rtc::scoped_refptr<IMediaPacketSender> other(
      new ::rtc::RefCountedObject<MediaPacketSenderImpl>());
  // The count is shared by all senders.
  for (int i = 0; i < 3; ++i) sender_->sendMediaPacket(bytesOf("x"), 1, PacketOptions());
  for (int i = 0; i < 3; ++i) other->sendMediaPacket(bytesOf("x"), 1, PacketOptions());
  const std::string& api = capture.apiText();
  EXPECT_EQ(3, occurrences(api, "MediaPacketSenderImpl::sendMediaPacket(this:")) << api;
  EXPECT_EQ(2, occurrences(api, ", packet:")) << api;
  EXPECT_EQ(1, occurrences(api, "... (ignore to avoid too many logs)")) << api;
}

TEST_F(MediaPacketSenderTest, SinkCountedOnceAndClearedEntirely) {
  EXPECT_EQ(0, sender_->sendMediaPacket(bytesOf("a"), 1, PacketOptions()));  // no sink
  sender_->addSink(&sink_);
  sender_->addSink(&sink_);
  sender_->addSink(nullptr);
  sender_->sendMediaPacket(bytesOf("b"), 1, PacketOptions());
  EXPECT_EQ((std::vector<std::string>{"b/0/127"}), sink_.calls);
  sender_->clearSinks();
  sender_->sendMediaPacket(bytesOf("c"), 1, PacketOptions());
  EXPECT_EQ(1u, sink_.calls.size());
}

// Every factory-made sender hands each piece to each distinct sink once.
class CountingSinks : public IAudioPcmDataSink,
                      public IAudioEncodedFrameSink,
                      public IVideoFrameSenderSink,
                      public IVideoEncodedImageSink {
 public:
  bool onAudioPcmData(const void*, uint32_t, size_t, size_t, size_t, uint32_t) override {
    return ++pcm, true;
  }
  bool onEncodedAudioFrame(const uint8_t*, size_t, const EncodedAudioFrameInfo&) override {
    return ++encoded_audio, true;
  }
  int onVideoFrame(const webrtc::VideoFrame&) override { return ++frames, 0; }
  bool onEncodedVideoImage(const uint8_t*, size_t, const EncodedVideoFrameInfo&) override {
    return ++images, true;
  }
  int pcm = 0, encoded_audio = 0, frames = 0, images = 0;
};

TEST(MediaSenderNodesTest, EachSenderDeliversOncePerDistinctSink) {
  CountingSinks sinks;
  ::rtc::scoped_refptr<IAudioPcmDataSender> pcm(
      new ::rtc::RefCountedObject<AudioPcmDataSenderImpl>());
  ::rtc::scoped_refptr<IAudioEncodedFrameSender> audio(
      new ::rtc::RefCountedObject<AudioEncodedFrameSenderImpl>());
  ::rtc::scoped_refptr<IVideoFrameSender> video(
      new ::rtc::RefCountedObject<VideoFrameSenderImpl>());
  ::rtc::scoped_refptr<IVideoEncodedImageSender> image(
      new ::rtc::RefCountedObject<VideoImageSenderImpl>());
  for (int i = 0; i < 2; ++i) {
    pcm->addSink(&sinks);
    audio->addSink(&sinks);
    video->addSink(&sinks);
    image->addSink(&sinks);
  }
  int16_t samples[160] = {};
  EXPECT_EQ(0, pcm->sendAudioPcmData(samples, 0, 160, 2, 1, 16000));
  EXPECT_EQ(-2, pcm->sendAudioPcmData(nullptr, 0, 160, 2, 1, 16000));
  EXPECT_TRUE(audio->sendEncodedAudioFrame(bytesOf("a"), 1, EncodedAudioFrameInfo()));
  uint8_t plane[16 * 16 * 3 / 2] = {};
  util::ExternalVideoFrame external;
  external.buffer = plane;
  external.stride = 16;
  external.height = 16;
  EXPECT_EQ(0, video->sendVideoFrame(external));
  util::ExternalVideoFrame invalid;
  EXPECT_NE(0, video->sendVideoFrame(invalid));
  EXPECT_TRUE(image->sendEncodedVideoImage(bytesOf("i"), 1, EncodedVideoFrameInfo()));
  EXPECT_EQ(1, sinks.pcm);
  EXPECT_EQ(1, sinks.encoded_audio);
  EXPECT_EQ(1, sinks.frames);
  EXPECT_EQ(1, sinks.images);
  pcm->clearSinks();
  audio->clearSinks();
  video->clearSinks();
  image->clearSinks();
  pcm->sendAudioPcmData(samples, 0, 160, 2, 1, 16000);
  audio->sendEncodedAudioFrame(bytesOf("a"), 1, EncodedAudioFrameInfo());
  video->sendVideoFrame(external);
  image->sendEncodedVideoImage(bytesOf("i"), 1, EncodedVideoFrameInfo());
  EXPECT_EQ(4, sinks.pcm + sinks.encoded_audio + sinks.frames + sinks.images);
}

class MediaPacketObserverWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    worker_ =
        commons::utilitiesContext()->threadPool->getOrCreateWorker("MediaPacketTestWorker", 0);
    ASSERT_TRUE(worker_);
  }
  void TearDown() override {
    worker_.reset();
    commons::uninitUtilities();
  }
  // Blocks the worker until the returned promise is set.
  std::shared_ptr<std::promise<void>> blockWorker() {
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    std::promise<void> entered;
    std::future<void> in = entered.get_future();
    worker_->asyncCall(QOVIX_FROM_HERE, [&entered, released] {
      entered.set_value();
      released.wait();
    });
    in.wait();
    return release;
  }
  std::shared_ptr<commons::BaseWorker> worker_;
};

TEST_F(MediaPacketObserverWrapperTest, FortyPacketsWhileBlockedDeliverTheLastThirtyInOrder) {
  RecordingPacketObserver observer;
  MediaPacketObserverWrapper wrapper(worker_);
  EXPECT_EQ(1, wrapper.addObserver(&observer));
  auto release = blockWorker();
  for (int i = 0; i < 40; ++i) {
    std::string payload = std::to_string(i);
    wrapper.onMediaPacket(bytesOf(payload), payload.size(), 1);
  }
  release->set_value();
  ASSERT_TRUE(observer.waitFor(30));
  std::vector<Received> got = observer.snapshot();
  ASSERT_EQ(30u, got.size());
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(std::to_string(i + 10), got[i].bytes);
    EXPECT_EQ(0u, got[i].tag);
    EXPECT_EQ(127, got[i].level);
  }
}

TEST_F(MediaPacketObserverWrapperTest, HeaderOfKind127GivesLevelAndTag) {
  RecordingPacketObserver observer;
  MediaPacketObserverWrapper wrapper(nullptr);  // delivers inline
  wrapper.addObserver(&observer);
  const std::string header5("\x21\x04\x03\x02\x01", 5);
  const std::string with_payload = header5 + "xyz";
  struct Case {
    std::string packet;
    uint8_t kind;
    bool delivered;
    std::string bytes;
    uint32_t tag;
    int level;
  } cases[] = {
      {header5, 127, true, "", 0x01020304u, 0x21},
      {with_payload, 127, true, "xyz", 0x01020304u, 0x21},
      {with_payload, 126, true, with_payload, 0, 127},
      {std::string("\x21\x04\x03\x02", 4), 127, false, "", 0, 0},
      {"", 127, false, "", 0, 0},
  };
  size_t expected = 0;
  uint64_t dropped = 0;
  for (const Case& c : cases) {
    wrapper.onMediaPacket(bytesOf(c.packet), c.packet.size(), c.kind);
    if (c.delivered) {
      ++expected;
      ASSERT_EQ(expected, observer.snapshot().size());
      const Received r = observer.snapshot().back();
      EXPECT_EQ(c.bytes, r.bytes);
      EXPECT_EQ(c.tag, r.tag);
      EXPECT_EQ(c.level, r.level);
    } else {
      EXPECT_EQ(expected, observer.snapshot().size());
      EXPECT_EQ(++dropped, wrapper.droppedShortPackets());
    }
  }
}

TEST_F(MediaPacketObserverWrapperTest, PacketsQueuedWithoutObserverGoWithTheNextOne) {
  RecordingPacketObserver observer;
  MediaPacketObserverWrapper wrapper(nullptr);
  wrapper.onMediaPacket(bytesOf("a"), 1, 1);
  EXPECT_EQ(0, wrapper.observerCount());
  EXPECT_EQ(1, wrapper.addObserver(&observer));
  EXPECT_EQ(2, wrapper.addObserver(&observer));
  EXPECT_EQ(1, wrapper.observerCount());
  EXPECT_TRUE(observer.snapshot().empty());
  wrapper.onMediaPacket(bytesOf("b"), 1, 1);
  ASSERT_EQ(2u, observer.snapshot().size());
  EXPECT_EQ("a", observer.snapshot()[0].bytes);
  EXPECT_EQ(1, wrapper.removeObserver(&observer));
  EXPECT_EQ(0, wrapper.removeObserver(nullptr));
  EXPECT_EQ(0, wrapper.observerCount());
}

// The destructor waits for a delivery that has taken the queue and is still
// calling observers: the rest of that delivery must not touch a freed
// wrapper (ASan sees it otherwise).
TEST_F(MediaPacketObserverWrapperTest, DestructionWaitsForRunningDelivery) {
  RecordingPacketObserver observer;
  auto wrapper = std::make_unique<MediaPacketObserverWrapper>(worker_);
  std::promise<void> inside;
  std::promise<void> go;
  std::shared_future<void> go_future = go.get_future().share();
  std::atomic<bool> first{true};
  observer.on_packet = [&] {
    if (first.exchange(false)) {
      inside.set_value();
      go_future.wait();
    }
  };
  wrapper->addObserver(&observer);
  auto release = blockWorker();
  for (int i = 0; i < 3; ++i) wrapper->onMediaPacket(bytesOf("p"), 1, 1);
  release->set_value();
  inside.get_future().wait();
  MediaPacketObserverWrapper* raw = wrapper.get();
  std::thread destroyer([&] { wrapper.reset(); });
  // The destructor is waiting for the observer call to leave once the set
  // reports no observers (a change in progress).
  while (raw->observerCount() != 0) std::this_thread::yield();
  go.set_value();
  destroyer.join();
  EXPECT_EQ(1u, observer.snapshot().size());
}

TEST_F(MediaPacketObserverWrapperTest, DestructionWaitsForPostedDelivery) {
  RecordingPacketObserver observer;
  auto wrapper = std::make_unique<MediaPacketObserverWrapper>(worker_);
  wrapper->addObserver(&observer);
  auto release = blockWorker();
  wrapper->onMediaPacket(bytesOf("p"), 1, 1);
  MediaPacketObserverWrapper* raw = wrapper.get();
  std::thread destroyer([&] { wrapper.reset(); });
  // Once the destructor has removed the observers it waits for the worker.
  while (raw->observerCount() != 0) std::this_thread::yield();
  release->set_value();
  destroyer.join();
  // The delivery ran before the wrapper was freed and reached nobody.
  EXPECT_EQ(0, worker_->flushTasks(QOVIX_FROM_HERE));
  EXPECT_TRUE(observer.snapshot().empty());
}

// Destroyed on its own worker, the wrapper cannot wait for the delivery it
// has just queued there: that delivery runs after it and must reach neither
// the freed wrapper (ASan sees it otherwise) nor the observer.
TEST_F(MediaPacketObserverWrapperTest, DestructionOnTheWorkerWithADeliveryQueued) {
  RecordingPacketObserver observer;
  ASSERT_EQ(0, worker_->asyncCall(QOVIX_FROM_HERE, [this, &observer] {
    auto wrapper = std::make_unique<MediaPacketObserverWrapper>(worker_);
    wrapper->addObserver(&observer);
    wrapper->onMediaPacket(bytesOf("p"), 1, 1);
    wrapper.reset();
  }));
  // The first flush ends after the task; the second after the delivery it
  // queued.
  EXPECT_EQ(0, worker_->flushTasks(QOVIX_FROM_HERE));
  EXPECT_EQ(0, worker_->flushTasks(QOVIX_FROM_HERE));
  EXPECT_TRUE(observer.snapshot().empty());
}

// Observers removed while packets flow are never called once their removal
// has returned. Each round's observer counts calls that reach it after its
// removal; the observers outlive the wrapper so that such a call is counted
// rather than freed memory touched.
TEST_F(MediaPacketObserverWrapperTest, RemovalRacesDelivery) {
  constexpr int kRounds = 200;
  RecordingPacketObserver steady;
  struct Round {
    RecordingPacketObserver observer;
    std::atomic<bool> removed{false};
  };
  std::vector<std::unique_ptr<Round>> rounds;
  std::atomic<int> late_calls{0};
  MediaPacketObserverWrapper wrapper(worker_);
  wrapper.addObserver(&steady);
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    int i = 0;
    while (!stop.load()) {
      std::string payload = std::to_string(i++);
      wrapper.onMediaPacket(bytesOf(payload), payload.size(), i % 2 == 0 ? 1 : 127);
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    rounds.push_back(std::make_unique<Round>());
    Round* r = rounds.back().get();
    r->observer.on_packet = [r, &late_calls] {
      if (r->removed.load()) ++late_calls;
    };
    wrapper.addObserver(&r->observer);
    wrapper.removeObserver(&r->observer);
    r->removed.store(true);
  }
  stop.store(true);
  sender.join();
  // Deliveries that met a change in progress skipped their observers; the
  // steady one is reached again once the changes are over.
  EXPECT_EQ(0, worker_->flushTasks(QOVIX_FROM_HERE));
  size_t before = steady.snapshot().size();
  wrapper.onMediaPacket(bytesOf("end"), 3, 1);
  EXPECT_TRUE(steady.waitFor(before + 1));
  EXPECT_EQ(0, late_calls.load());
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
