#include "sek_sdk_private/src/call_types/capability.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace rtc {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

CapabilityMap mapOf(std::initializer_list<std::pair<uint8_t, std::vector<uint8_t>>> types) {
  CapabilityMap map;
  for (const auto& [type, ids] : types)
    for (uint8_t id : ids) map.types[type].push_back(CapabilityEntry{id, ""});
  return map;
}

TEST(CapabilityTextTest, PacksTheLocalSetOnce) {
  int asked = 0;
  CapabilityManager manager(
      [&](CapabilityMap& map) {
        ++asked;
        map = mapOf({{0, {1, 9}}});
      },
      nullptr);
  EXPECT_EQ(manager.getCapabilityText(), bytes({9, 0, 1, 0, 0, 2, 0, 2, 2}));
  EXPECT_EQ(manager.getCapabilityText(), bytes({9, 0, 1, 0, 0, 2, 0, 2, 2}));
  EXPECT_EQ(asked, 1);
  CapabilityManager empty([](CapabilityMap&) {}, nullptr);
  EXPECT_EQ(empty.getCapabilityText(), "");
  CapabilityManager none(nullptr, nullptr);
  EXPECT_EQ(none.getCapabilityText(), "");
}

TEST(CapabilityTextTest, RoundTripsAndBoundsReceivedRecords) {
  CapabilityBits bits = capabilityBitsFromMap(mapOf({{3, {255}}, {1, {0, 7}}, {2, {}}}));
  std::string text = packCapabilityText(bits);
  ASSERT_EQ(text.size(), 4u + (3 + 1) + (3 + 32));  // type 2 has no bit
  CapabilityMap received;
  CapabilityManager manager(nullptr, [&](const CapabilityMap& map) { received = map; });
  manager.onRemoteCapabilitySetChanged(text);
  ASSERT_EQ(received.types.size(), 2u);
  EXPECT_EQ(received.types[1].size(), 2u);
  EXPECT_EQ(received.types[3].at(0).id, 255);

  // A 33-byte record uses its first 32 bytes; an empty type is left out.
  std::string long_record =
      bytes({0, 0, 2, 0, 5, 33, 0}) + std::string(32, '\0') + bytes({0xFF}) + bytes({6, 1, 0, 0});
  received = CapabilityMap();
  manager.onRemoteCapabilitySetChanged(long_record);
  EXPECT_TRUE(received.empty());

  // A record running past the text drops the whole set.
  received = mapOf({{9, {9}}});
  manager.onRemoteCapabilitySetChanged(bytes({0, 0, 2, 0, 1, 1, 0, 4, 2, 5, 0, 1}));
  EXPECT_EQ(received.types.count(9), 1u);  // observer not called
}

// A timer handle the test fires by hand; its destruction counts as a cancel.
struct ManualTimers {
  std::function<void()> callback;
  int cancelled = 0;
  int made = 0;
  CapabilitySync::TimerFactory factory() {
    return [this](std::function<void()> cb, uint64_t interval) -> std::shared_ptr<void> {
      EXPECT_EQ(interval, CapabilitySync::kResendMs);
      callback = std::move(cb);
      ++made;
      return std::shared_ptr<void>(new int(0), [this](void* p) {
        ++cancelled;
        delete static_cast<int*>(p);
      });
    };
  }
};

TEST(CapabilitySyncTest, SendsUntilTheMatchingAck) {
  ManualTimers timers;
  std::vector<std::pair<uint64_t, std::string>> sent;
  CapabilitySync sync(nullptr, timers.factory(), nullptr,
                      [&](uint64_t seq, const std::string& text) {
                        sent.push_back({seq, text});
                      });
  sync.setCapabilityText("abc");
  sync.setCapabilityText("abc");  // same text: nothing
  ASSERT_EQ(sent.size(), 1u);
  timers.callback();  // 200 ms
  timers.callback();  // 400 ms
  sync.onCapabilitySetAck(7);
  EXPECT_TRUE(sync.awaitingAck());
  timers.callback();
  ASSERT_EQ(sent.size(), 4u);
  for (const auto& entry : sent) EXPECT_EQ(entry, std::make_pair(uint64_t{1}, std::string("abc")));
  sync.onCapabilitySetAck(1);
  EXPECT_FALSE(sync.awaitingAck());
  EXPECT_EQ(timers.cancelled, 1);
  sync.reset();
  sync.setCapabilityText("abc");  // again after a reset, with the next number
  EXPECT_EQ(sent.back().first, 2u);
}

TEST(CapabilitySyncTest, AppliesOnlyNewerSetsAndAcknowledgesAll) {
  std::vector<CapabilityMap> applied;
  CapabilityManager manager(nullptr, [&](const CapabilityMap& map) { applied.push_back(map); });
  std::vector<uint64_t> acks;
  CapabilitySync sync(
      &manager, nullptr,
      [&](uint64_t seq, uint32_t code) {
        EXPECT_EQ(code, 0u);
        acks.push_back(seq);
      },
      nullptr);
  std::string text = packCapabilityText(capabilityBitsFromMap(mapOf({{0, {1}}})));
  sync.onCapabilitySet(0, text);  // 0 is never applied
  sync.onCapabilitySet(2, text);
  sync.onCapabilitySet(1, text);  // older
  sync.reset();
  sync.onCapabilitySet(1, text);  // applied again after a reset
  EXPECT_EQ(acks, (std::vector<uint64_t>{0, 2, 1, 1}));
  EXPECT_EQ(applied.size(), 2u);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
