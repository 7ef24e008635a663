// The data streams' sync: one sync a second for each reliable stream with
// the next sequence number of that stream, sends once the link manager is
// gone, and the connection's sends on the application's thread against the
// sync on the worker.
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/data_stream_handler.h"
#include "sek_sdk_private/src/call_engine/data_stream_registry.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"
#include "testing/runtime/test_worker.h"

namespace qovix {
namespace rtc {
namespace {

using testing::FakeKemLinkManager;

struct SyncFixture {
  SyncFixture() : context(&engine, nullptr) { context.setDataStreamRegistry(&registry); }
  // A handler whose sync timer is driven by the test: the first send hands
  // the callback over.
  std::unique_ptr<DataStreamHandler> makeHandler() {
    auto handler = std::make_unique<DataStreamHandler>(
        context, std::weak_ptr<IKemLinkManager>(links), DataStreamHandler::Delivery());
    handler->setTimerMaker(
        [this](std::function<void()> callback, int64_t interval_ms, bool repeat) {
          tick = std::move(callback);
          timer_interval_ms = interval_ms;
          timer_repeats = repeat;
          ++timers;
          return commons::IoTimerPtr();
        });
    return handler;
  }

  base::ParameterEngine engine;
  CallContext context;
  DataStreamRegistry registry;
  std::shared_ptr<FakeKemLinkManager> links = std::make_shared<FakeKemLinkManager>();
  std::function<void()> tick;
  int64_t timer_interval_ms = 0;
  bool timer_repeats = false;
  int timers = 0;
};

TEST(DataStreamSyncTest, OneSyncPerReliableStreamWithItsNextSequence) {
  SyncFixture f;
  const uint16_t plain = f.registry.createStream(false, true);
  const uint16_t reliable = f.registry.createStream(true, false);
  ASSERT_EQ(reliable, 0x8002);
  std::unique_ptr<DataStreamHandler> handler = f.makeHandler();
  EXPECT_FALSE(f.tick);  // no timer before the first message
  uint32_t sequence = 0;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(f.registry.nextSequence(reliable, &sequence));
    ASSERT_EQ(handler->sendStreamMessage(reliable, sequence, "m"), 0);
  }
  ASSERT_TRUE(f.registry.nextSequence(plain, &sequence));
  ASSERT_EQ(handler->sendStreamMessage(plain, sequence, "p"), 0);
  ASSERT_TRUE(f.tick);
  EXPECT_EQ(f.timer_interval_ms, 1000);
  EXPECT_TRUE(f.timer_repeats);
  for (int second = 0; second < 3; ++second) f.tick();
  ASSERT_EQ(f.links->streamSyncs.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const DataStreamMessage& sync = f.links->streamSyncs[i];
    EXPECT_EQ(static_cast<uint16_t>(sync.streamWord), reliable);
    EXPECT_EQ(sync.sequence, 3 + i);
    EXPECT_EQ(sync.stateWord, 1u);  // the stream's ordinal
    EXPECT_TRUE(sync.payload.empty());
  }
  // The application's next message continues after the syncs.
  ASSERT_TRUE(f.registry.nextSequence(reliable, &sequence));
  EXPECT_EQ(sequence, 6u);
  EXPECT_EQ(f.links->streamMessages.size(), 3u);
}

TEST(DataStreamSyncTest, NoReliableStreamNoSync) {
  SyncFixture f;
  const uint16_t plain = f.registry.createStream(false, false);
  std::unique_ptr<DataStreamHandler> handler = f.makeHandler();
  ASSERT_EQ(handler->sendStreamMessage(plain, 1, "p"), 0);
  ASSERT_TRUE(f.tick);
  f.tick();
  f.tick();
  EXPECT_TRUE(f.links->streamSyncs.empty());
  // A second message makes no second timer.
  ASSERT_EQ(handler->sendStreamMessage(plain, 2, "p"), 0);
  EXPECT_EQ(f.timers, 2);  // the maker gave no timer back, so it is asked again
}

TEST(DataStreamSyncTest, SendsAfterTheLinkManagerIsGone) {
  SyncFixture f;
  const uint16_t reliable = f.registry.createStream(true, true);
  std::unique_ptr<DataStreamHandler> handler = f.makeHandler();
  DataStreamMessage prepared;
  prepared.streamWord = reliable;
  prepared.payload = "prepared";
  EXPECT_EQ(handler->sendPacket(prepared), 0);
  f.links.reset();
  const std::string payload = "kept";
  EXPECT_EQ(handler->sendStreamMessage(reliable, 1, payload), -1);
  EXPECT_EQ(payload, "kept");
  EXPECT_EQ(handler->sendPacket(prepared), -1);
  EXPECT_EQ(handler->sendStreamSync(reliable, 2, 0), -1);
  ASSERT_TRUE(f.tick);
  f.tick();  // nothing to send to, nothing breaks
}

// The application thread takes sequence numbers while the worker's sync
// timer advances the same counters: every number is given out once.
TEST(DataStreamSyncTest, ApplicationSendsAgainstTheSync) {
  testing::TestWorker worker;
  SyncFixture f;
  const uint16_t reliable = f.registry.createStream(true, true);
  std::unique_ptr<DataStreamHandler> handler;
  worker.run([&] {
    handler = f.makeHandler();
    ASSERT_EQ(handler->sendStreamMessage(reliable, 0, "first"), 0);
  });
  ASSERT_TRUE(f.tick);
  constexpr int kSends = 2000;
  constexpr int kSyncs = 200;
  std::vector<uint32_t> taken;
  std::thread application([&] {
    for (int i = 0; i < kSends; ++i) {
      uint32_t sequence = 0;
      if (f.registry.nextSequence(reliable, &sequence)) taken.push_back(sequence);
    }
  });
  for (int i = 0; i < kSyncs; ++i) worker.run([&] { f.tick(); });
  application.join();
  std::vector<uint32_t> synced;
  worker.run([&] {
    for (const DataStreamMessage& sync : f.links->streamSyncs) synced.push_back(sync.sequence);
    handler.reset();
  });
  ASSERT_EQ(taken.size(), static_cast<size_t>(kSends));
  ASSERT_EQ(synced.size(), static_cast<size_t>(kSyncs));
  std::set<uint32_t> all(taken.begin(), taken.end());
  all.insert(synced.begin(), synced.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kSends + kSyncs));
  EXPECT_EQ(*all.rbegin(), static_cast<uint32_t>(kSends + kSyncs));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
