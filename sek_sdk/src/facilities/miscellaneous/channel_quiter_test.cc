#include "sek_sdk/src/facilities/miscellaneous/channel_quiter.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/packer/packable_message.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "testing/runtime/test_worker.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

// A link that records what it is asked to send, and when.
class RecordingLink : public commons::ILink {
 public:
  bool connect(const commons::SocketAddress&) override { return true; }
  bool connectWithData(const commons::SocketAddress&, const std::vector<uint8_t>&) override {
    return false;
  }
  int sendMessage(const commons::PackableMessage& message) override {
    commons::Packer packer;
    EXPECT_EQ(message.pack(packer), 0);
    notifier.update([&] {
      sent.push_back(packer.packed());
      times.push_back(commons::tickMs());
    });
    return -1;  // ignored by the quitter
  }
  int sendData(const uint8_t*, uint32_t) override { return 0; }
  void setTimeout(int) override {}
  bool isConnected() const override { return true; }
  commons::SocketAddress remoteAddress() const override { return commons::SocketAddress(); }
  commons::LinkType linkType() const override { return commons::kLinkUdp; }
  int socketHandle() const override { return -1; }
  void release() override { delete this; }
  void setListener(commons::ILinkListener*) override {}

  size_t count() {
    size_t n = 0;
    notifier.update([&] { n = sent.size(); });
    return n;
  }
  bool waitCount(size_t n) {
    return notifier.waitUntil([&] { return sent.size() >= n; });
  }

  qovix::testing::Notifier notifier;
  std::vector<std::string> sent;
  std::vector<uint64_t> times;
};

std::shared_ptr<commons::ILink> makeLink(RecordingLink** raw) {
  *raw = new RecordingLink();
  return std::shared_ptr<commons::ILink>(*raw, commons::LinkReleaser());
}

class ChannelQuitterTest : public ::testing::Test {
 protected:
  qovix::testing::TestWorker worker_;
  SendingChannelQuitter quitter_{worker_.get()};
};

TEST_F(ChannelQuitterTest, SendsTheQuitPacketFiveTimes80MsApartThenStops) {
  RecordingLink* first = nullptr;
  RecordingLink* second = nullptr;  // not read: it goes with the entry
  QuitLinkList first_links{makeLink(&first), nullptr};
  QuitLinkList second_links{makeLink(&second)};
  // The test keeps the first link to read it afterwards; the quitter alone
  // keeps the second one alive while it sends.
  std::shared_ptr<commons::ILink> keep_first = first_links[0];
  quitter_.add("app", 7, 1001, first_links, second_links, 3);
  first_links.clear();
  std::weak_ptr<commons::ILink> second_alive = second_links[0];
  second_links.clear();
  ASSERT_TRUE(first->waitCount(5));
  // sending() runs on the worker after the tick of the last send.
  EXPECT_FALSE(quitter_.sending());
  EXPECT_EQ(quitter_.size(), 0u);
  EXPECT_TRUE(second_alive.expired());  // released with the entry, after five sends
  EXPECT_EQ(first->count(), 5u);
  // The first send goes at once, send i on the i-th 80 ms tick after it. A
  // loaded machine can run a tick late and the next one soon after (the
  // timer keeps its schedule), so only the distance to the first send is
  // bounded: a tick is never early.
  for (size_t i = 1; i < first->times.size(); ++i) {
    EXPECT_GE(first->times[i] - first->times[0], 80u * i - 5u) << "send " << i;
  }
  // Uri 97 of server type 1: cid 7, uid 1001, sequence and time 0, and the
  // inner {6, 5, 0}.
  const std::string expected(
      "\x1a\x00\x01\x00\x61\x00"
      "\x07\x00\x00\x00\xe9\x03\x00\x00"
      "\x00\x00\x00\x00"
      "\x06\x00\x06\x00\x05\x00\x00\x00",
      26);
  EXPECT_EQ(first->sent[0], expected);
}

TEST_F(ChannelQuitterTest, ReAddingTheOnlyEntryRestartsItsCount) {
  RecordingLink* link = nullptr;
  QuitLinkList links{makeLink(&link)};
  quitter_.add("app", 1, 2, links, {}, 0);
  ASSERT_TRUE(link->waitCount(2));
  size_t before = link->count();
  quitter_.add("app", 1, 2, links, {}, 0);
  ASSERT_TRUE(link->waitCount(before + 5));
  // sending() runs on the worker after the tick of the last send.
  EXPECT_FALSE(quitter_.sending());
  EXPECT_EQ(link->count(), before + 5);
}

TEST_F(ChannelQuitterTest, EntriesShareOneTimerAndRemoveStopsOne) {
  RecordingLink* a = nullptr;
  RecordingLink* b = nullptr;
  QuitLinkList first{makeLink(&a)};
  QuitLinkList second{makeLink(&b)};
  quitter_.add("app", 1, 1, first, {}, 0);
  ASSERT_TRUE(a->waitCount(1));
  quitter_.add("app", 2, 2, second, {}, 0);
  EXPECT_EQ(quitter_.size(), 2u);
  ASSERT_TRUE(b->waitCount(1));
  quitter_.remove("app", 2, 2);
  size_t removed_at = b->count();
  ASSERT_TRUE(a->waitCount(5));
  // sending() runs on the worker after the tick of the last send.
  EXPECT_FALSE(quitter_.sending());
  EXPECT_EQ(b->count(), removed_at);
  EXPECT_EQ(a->count(), 5u);
  // Every send of the second entry fell on one of the first entry's ticks
  // (the same pass over the map): within half a period after it, which a
  // loaded machine's stall between two sends of one pass does not reach.
  for (uint64_t t : b->times) {
    bool on_tick = false;
    for (uint64_t u : a->times) on_tick = on_tick || (t >= u && t - u < 40);
    EXPECT_TRUE(on_tick) << t;
  }
  quitter_.remove("app", 9, 9);  // absent: nothing
}

TEST_F(ChannelQuitterTest, RemovingTheLastEntryStopsTheTimerAtOnce) {
  RecordingLink* link = nullptr;
  QuitLinkList links{makeLink(&link)};
  quitter_.add("app", 3, 4, links, {}, 0);
  EXPECT_TRUE(quitter_.sending());
  quitter_.remove("app", 3, 4);
  EXPECT_FALSE(quitter_.sending());
  EXPECT_EQ(quitter_.size(), 0u);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
