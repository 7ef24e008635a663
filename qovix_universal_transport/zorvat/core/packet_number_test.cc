#include "qovix_universal_transport/zorvat/core/packet_number.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/packet_number_map.h"
#include "testing/runtime/log_capture.h"
#include "testing/transport/packet_number_model.h"

namespace qovix {
namespace zorvat {
namespace {

using Pn = PacketNumber;
using testing::addRangeFits;
using testing::expireModel;
using testing::intervalRuns;
using testing::numberRuns;
using testing::presentEntries;
using testing::unwrapPacketNumber;
using testing::wrapPacketNumber;
constexpr uint32_t kTop = 16777215;

TEST(PacketNumberTest, WrapsAndOrdersBySerialArithmetic) {
  EXPECT_EQ(Pn(0xFFFFFFFF).value(), kTop);  // A set number, not the marker.
  EXPECT_FALSE(Pn().IsInitialized());
  Pn pn(kTop);
  EXPECT_EQ((++pn).value(), 0u);
  EXPECT_EQ(pn.PostDecrement().value(), 0u);
  EXPECT_EQ(pn.value(), kTop);
  Pn unset;
  EXPECT_EQ((++unset).value(), 0u);
  unset.Clear();
  EXPECT_EQ((--unset).value(), 16777214u);
  EXPECT_EQ(Pn().ToString(), "uninitialized");
  EXPECT_EQ(Pn(42).ToString(), "42");

  EXPECT_TRUE(Pn(8388606) >= Pn(0));
  for (uint32_t unordered : {8388607u, 8388608u, 8388609u}) {
    SCOPED_TRACE(unordered);
    EXPECT_FALSE(Pn(unordered) >= Pn(0));
    EXPECT_FALSE(Pn(0) >= Pn(unordered));
  }
  EXPECT_TRUE(Pn(0) >= Pn(8388610));
  EXPECT_TRUE(Pn(8388610) < Pn(0));
  EXPECT_TRUE(Pn(kTop) < Pn(0));
}

PacketNumberIntervalSet SetOf(std::initializer_list<std::pair<uint32_t, uint32_t>> ranges) {
  PacketNumberIntervalSet set;
  for (const auto& r : ranges) set.AddRange(Pn(r.first), Pn(r.second));
  return set;
}

TEST(PacketNumberIntervalSetTest, EdgeCases) {
  const struct {
    const char* name;
    std::initializer_list<std::pair<uint32_t, uint32_t>> start;
    std::function<bool(PacketNumberIntervalSet&)> op;  // Its result, or true.
    std::string expected;
    bool result;
  } kCases[] = {
      {"add wraps",
       {},
       [](auto& s) {
         s.Add(Pn(kTop));
         s.Add(Pn(0));
         return s.Max() == Pn(0);
       },
       "[16777215,1)",
       true},
      {"add merges from the middle",
       {},
       [](auto& s) {
         s.Add(Pn(5));
         s.Add(Pn(7));
         s.Add(Pn(6));
         return true;
       },
       "[5,8)",
       true},
      {"add after a gap",
       {{5, 8}, {10, 12}},
       [](auto& s) {
         s.Add(Pn(9));
         return true;
       },
       "[5,8) [9,12)",
       true},
      {"add closes the gap",
       {{5, 8}, {10, 12}},
       [](auto& s) {
         s.Add(Pn(9));
         s.Add(Pn(8));
         return true;
       },
       "[5,12)",
       true},
      {"add held number",
       {{5, 8}, {10, 12}},
       [](auto& s) {
         s.Add(Pn(6));
         return true;
       },
       "[5,8) [10,12)",
       true},
      {"add into a wide hole",
       {{5, 8}, {20, 22}},
       [](auto& s) {
         s.Add(Pn(12));
         return true;
       },
       "[5,8) [12,13) [20,22)",
       true},
      {"add in front",
       {{10, 12}},
       [](auto& s) {
         s.Add(Pn(3));
         s.Add(Pn(9));
         return true;
       },
       "[3,4) [9,12)",
       true},
      {"add uninitialized",
       {{10, 12}},
       [](auto& s) {
         s.Add(Pn());
         return true;
       },
       "[10,12)",
       true},
      {"range in front",
       {{10, 20}},
       [](auto& s) {
         s.AddRange(Pn(4), Pn(6));
         return true;
       },
       "[4,6) [10,20)",
       true},
      {"range joins front",
       {{10, 20}},
       [](auto& s) {
         s.AddRange(Pn(4), Pn(10));
         return true;
       },
       "[4,20)",
       true},
      {"range joins back",
       {{10, 20}},
       [](auto& s) {
         s.AddRange(Pn(20), Pn(25));
         return true;
       },
       "[10,25)",
       true},
      {"range overlapping",
       {{10, 20}},
       [](auto& s) {
         s.AddRange(Pn(12), Pn(25));
         return true;
       },
       "[10,20)",
       true},
      {"range empty",
       {{10, 20}},
       [](auto& s) {
         s.AddRange(Pn(30), Pn(30));
         return true;
       },
       "[10,20)",
       true},
      {"remove splits",
       {{10, 20}},
       [](auto& s) {
         s.Remove(Pn(12), Pn(15));
         return true;
       },
       "[10,12) [15,20)",
       true},
      {"remove clears",
       {{10, 20}},
       [](auto& s) {
         s.Remove(Pn(0), Pn(30));
         return true;
       },
       "",
       true},
      {"remove across intervals",
       {{1, 5}, {10, 20}, {30, 40}},
       [](auto& s) {
         s.Remove(Pn(12), Pn(35));
         return true;
       },
       "[1,5) [10,12) [35,40)",
       true},
      {"remove whole middle",
       {{1, 5}, {10, 20}, {30, 40}},
       [](auto& s) {
         s.Remove(Pn(8), Pn(25));
         return true;
       },
       "[1,5) [30,40)",
       true},
      {"remove up to inside",
       {{10, 20}},
       [](auto& s) { return s.RemoveUpTo(Pn(15)); },
       "[15,20)",
       true},
      {"remove up to min",
       {{10, 20}},
       [](auto& s) { return s.RemoveUpTo(Pn(10)); },
       "[10,20)",
       false},
      {"remove up to past", {{10, 20}}, [](auto& s) { return s.RemoveUpTo(Pn(25)); }, "", true},
      {"remove above inside",
       {{10, 20}},
       [](auto& s) { return s.RemoveAbove(Pn(14)); },
       "[10,15)",
       true},
      {"remove above max",
       {{10, 20}},
       [](auto& s) { return s.RemoveAbove(Pn(19)); },
       "[10,20)",
       false},
      {"remove above drops intervals",
       {{1, 5}, {10, 20}},
       [](auto& s) { return s.RemoveAbove(Pn(7)); },
       "[1,5)",
       true},
      {"remove smallest",
       {{1, 5}, {10, 20}},
       [](auto& s) {
         s.RemoveSmallestInterval();
         return true;
       },
       "[10,20)",
       true},
      {"remove smallest, last one",
       {{10, 20}},
       [](auto& s) {
         s.RemoveSmallestInterval();
         return s.Empty();
       },
       "",
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PacketNumberIntervalSet set = SetOf(c.start);
    EXPECT_EQ(c.op(set), c.result);
    EXPECT_EQ(set.ToString(), c.expected);
  }
}

TEST(PacketNumberIntervalSetTest, WarnsWithTheNumbersItRefuses) {
  testing::LogCapture log;
  PacketNumberIntervalSet set = SetOf({{10, 20}});
  set.AddRange(Pn(12), Pn(25));
  set.RemoveSmallestInterval();
  set.RemoveSmallestInterval();
  EXPECT_EQ(log.count("AddRange only supports adding packets above or below the current min:10 "
                      "and max:19, but adding [12,25)"),
            1);
  EXPECT_EQ(log.count("Can't remove the last interval."), 1);
  EXPECT_EQ(log.count("No intervals to remove."), 1);
}

// The writer an ACK is parsed with: highest first, adjacent ones joined, no
// more intervals than its capacity, and a set that works as any other once
// it is written, however large or small the set was before.
TEST(PacketNumberIntervalSetTest, DescendingWriterRebuildsTheSetInPlace) {
  PacketNumberIntervalSet set = SetOf({{1, 2}, {4, 5}, {7, 8}, {10, 11}, {13, 14}});
  {
    PacketNumberIntervalSet::DescendingWriter writer(set, 3);
    EXPECT_TRUE(writer.Add(Pn(30), Pn(40)));
    EXPECT_TRUE(writer.Add(Pn(25), Pn(30)));  // adjacent: joined
    EXPECT_TRUE(writer.Add(Pn(20), Pn(22)));
    EXPECT_TRUE(writer.Add(Pn(5), Pn(10)));
    EXPECT_FALSE(writer.Add(Pn(1), Pn(3)));  // a fourth interval
    EXPECT_TRUE(writer.Add(Pn(3), Pn(5)));   // joined: takes no room
  }
  EXPECT_EQ(set.ToString(), "[3,10) [20,22) [25,40)");
  // The room left in front and at the back serves the usual edits.
  set.AddRange(Pn(0), Pn(1));
  set.Add(Pn(40));
  set.Add(Pn(23));
  EXPECT_EQ(set.ToString(), "[0,1) [3,10) [20,22) [23,24) [25,41)");
  EXPECT_TRUE(set.RemoveUpTo(Pn(21)));
  EXPECT_EQ(set.ToString(), "[21,22) [23,24) [25,41)");

  // Across the wrap, into a set rebuilt smaller than before, and empty.
  {
    PacketNumberIntervalSet::DescendingWriter writer(set, 2);
    EXPECT_TRUE(writer.Add(Pn(0), Pn(3)));
    EXPECT_TRUE(writer.Add(Pn(kTop - 1), Pn(0)));
  }
  EXPECT_EQ(set.ToString(), "[16777214,3)");
  EXPECT_EQ(set.Min(), Pn(kTop - 1));
  EXPECT_EQ(set.Max(), Pn(2));
  { PacketNumberIntervalSet::DescendingWriter writer(set, 4); }
  EXPECT_TRUE(set.Empty());
  set.Add(Pn(7));
  EXPECT_EQ(set.ToString(), "[7,8)");
}

// Random operations on numbers crossing 16,777,215 -> 0, against a plain set
// of unwrapped numbers.
TEST(PacketNumberIntervalSetTest, MatchesAPlainSetAcrossTheWrap) {
  std::mt19937 random(7);
  PacketNumberIntervalSet set;
  std::set<int64_t> model;
  int64_t cursor = kTop - 3000;
  for (int step = 0; step < 20000; ++step) {
    cursor += random() % 3 == 0 ? 1 : 0;
    const int64_t a = cursor - 200 + static_cast<int64_t>(random() % 400);
    const int64_t b = a + 1 + static_cast<int64_t>(random() % 40);
    const Pn pa(static_cast<uint32_t>(a));
    const Pn pb(static_cast<uint32_t>(b));
    switch (random() % 8) {
      case 0:
      case 1:
      case 2:
        set.Add(pa);
        model.insert(a);
        break;
      case 3: {
        set.AddRange(pa, pb);
        if (addRangeFits(model, a, b)) {
          for (int64_t n = a; n < b; ++n) model.insert(n);
        }
        break;
      }
      case 4:
        set.Remove(pa, pb);
        model.erase(model.lower_bound(a), model.lower_bound(b));
        break;
      case 5: {
        const int64_t low = model.empty() ? 0 : *model.begin();
        EXPECT_EQ(set.RemoveUpTo(pa), !model.empty() && (a > low || a >= *model.rbegin() + 1));
        model.erase(model.begin(), model.lower_bound(a));
        break;
      }
      case 6: {
        if (random() % 4 != 0) break;
        const int64_t high = model.empty() ? 0 : *model.rbegin();
        EXPECT_EQ(set.RemoveAbove(pa), !model.empty() && (a < high || a < *model.begin()));
        model.erase(model.upper_bound(a), model.end());
        break;
      }
      case 7:
        if (model.empty() || random() % 4 != 0) break;
        set.RemoveSmallestInterval();
        model.erase(model.begin(), model.lower_bound(numberRuns(model).front().second));
        break;
    }
    // Keep the held span far inside serial order.
    if (!model.empty() && *model.begin() < cursor - 1000) {
      set.RemoveUpTo(Pn(static_cast<uint32_t>(cursor - 1000)));
      model.erase(model.begin(), model.lower_bound(cursor - 1000));
    }
    ASSERT_EQ(intervalRuns(set, cursor), numberRuns(model))
        << "step " << step << ": " << set.ToString();
    if (!model.empty()) {
      ASSERT_EQ(set.Min().value(), static_cast<uint32_t>(*model.begin()) & PacketNumber::kMask);
      ASSERT_EQ(set.Max().value(), static_cast<uint32_t>(*model.rbegin()) & PacketNumber::kMask);
    }
  }
  EXPECT_GT(cursor, int64_t{kTop});  // The walk crossed the wrap.
}

std::string Entries(const PacketNumberMap<int64_t>& map) {
  std::string out;
  map.ForEach([&](Pn pn, const PacketNumberMap<int64_t>::Entry& entry) {
    out += (out.empty() ? "" : " ") + pn.ToString() + (entry.present ? "" : "-");
  });
  return out;
}

TEST(PacketNumberMapTest, EdgeCases) {
  PacketNumberMap<int64_t> map(-1);
  EXPECT_TRUE(map.Emplace(Pn(10), 100));
  EXPECT_TRUE(map.Emplace(Pn(14), 140));
  EXPECT_EQ(Entries(map), "10 11- 12- 13- 14");
  EXPECT_EQ(map.present_count(), 2u);
  EXPECT_TRUE(map.Emplace(Pn(8), 80));
  EXPECT_EQ(Entries(map), "8 9- 10 11- 12- 13- 14");
  EXPECT_EQ(map.present_count(), 3u);
  EXPECT_EQ(map.first_packet(), Pn(8));
  ASSERT_NE(map.Lookup(Pn(9)), nullptr);
  EXPECT_EQ(map.Lookup(Pn(9))->value, -1);
  EXPECT_EQ(map.GetEntry(Pn(9)), nullptr);

  PacketNumberMap<int64_t> copy = map;  // Copies are independent.
  copy.RemoveRange(Pn(10), Pn(12));
  EXPECT_EQ(Entries(copy), "8 9- 10- 11- 12- 13- 14");
  EXPECT_EQ(Entries(map), "8 9- 10 11- 12- 13- 14");

  copy = map;
  copy.RemoveRange(Pn(8), Pn(11));
  EXPECT_EQ(Entries(copy), "14");
  EXPECT_EQ(copy.first_packet(), Pn(14));

  copy = map;
  copy.RemoveRange(Pn(5), Pn(20));
  EXPECT_TRUE(copy.empty());
  EXPECT_FALSE(copy.first_packet().IsInitialized());

  EXPECT_TRUE(map.Emplace(Pn(10), 101));  // Replace: count unchanged.
  EXPECT_EQ(*map.GetEntry(Pn(10)), 101);
  EXPECT_EQ(map.present_count(), 3u);
  EXPECT_FALSE(map.Remove(Pn(9)));
  EXPECT_FALSE(map.Remove(Pn(30)));
  EXPECT_TRUE(map.Remove(Pn(8)));
  EXPECT_EQ(Entries(map), "10 11- 12- 13- 14");

  PacketNumberMap<int64_t> single(-1);
  single.Emplace(Pn(3), 1);
  EXPECT_TRUE(single.Remove(Pn(3)));
  EXPECT_TRUE(single.empty());
  EXPECT_FALSE(single.first_packet().IsInitialized());

  PacketNumberMap<int64_t> wrap(-1);
  wrap.Emplace(Pn(kTop), 1);
  wrap.Emplace(Pn(1), 2);
  EXPECT_EQ(Entries(wrap), "16777215 0- 1");

  // In-order inserts only go after the last number.
  PacketNumberMap<int64_t> queue(-1);
  EXPECT_TRUE(queue.EmplaceBack(Pn(10), 1));
  EXPECT_TRUE(queue.EmplaceBack(Pn(13), 1));
  EXPECT_FALSE(queue.EmplaceBack(Pn(12), 1));
  EXPECT_FALSE(queue.EmplaceBack(Pn(13), 1));
  EXPECT_EQ(Entries(queue), "10 11- 12- 13");
}

TEST(PacketNumberMapTest, RefusesUninitializedNumbersAndSpansPastItsWindow) {
  testing::LogCapture log;
  PacketNumberMap<int64_t> map(-1);
  EXPECT_FALSE(map.Emplace(Pn(), 1));
  EXPECT_TRUE(map.Emplace(Pn(100), 1));
  // One far number would otherwise allocate millions of entries.
  EXPECT_FALSE(map.Emplace(Pn(100 + PacketNumberMap<int64_t>::kDefaultWindow), 1));
  EXPECT_FALSE(map.Emplace(Pn(8388000), 1));
  EXPECT_TRUE(map.Emplace(Pn(100 + PacketNumberMap<int64_t>::kDefaultWindow - 1), 1));
  EXPECT_FALSE(map.Emplace(Pn(99), 1));
  EXPECT_EQ(map.size(), PacketNumberMap<int64_t>::kDefaultWindow);
  EXPECT_EQ(log.count("Try to insert an uninitialized packet number"), 1);
  EXPECT_EQ(log.count("packet number map refuses a span of"), 3);
}

// Random operations across the wrap against a plain map of present entries.
TEST(PacketNumberMapTest, MatchesAPlainMapAcrossTheWrap) {
  std::mt19937 random(11);
  PacketNumberMap<int64_t> map(-1);
  std::map<int64_t, int64_t> model;
  int64_t cursor = kTop - 2000;
  for (int step = 0; step < 20000; ++step) {
    cursor += random() % 2;
    const int64_t a = cursor - 300 + static_cast<int64_t>(random() % 400);
    const int64_t b = a + static_cast<int64_t>(random() % 50);
    const Pn pa(static_cast<uint32_t>(a));
    const Pn pb(static_cast<uint32_t>(b));
    switch (random() % 6) {
      case 0:
      case 1:
      case 2:
        ASSERT_TRUE(map.Emplace(pa, step));
        model[a] = step;
        break;
      case 3:
        EXPECT_EQ(map.Remove(pa), model.erase(a) == 1);
        break;
      case 4:
        map.RemoveRange(pa, pb);
        model.erase(model.lower_bound(a), model.lower_bound(b));
        break;
      case 5:
        if (random() % 8 == 0) {
          map.Clear();
          model.clear();
        }
        break;
    }
    if (!model.empty() && model.begin()->first < cursor - 1000) {
      map.RemoveRange(map.first_packet(), Pn(static_cast<uint32_t>(cursor - 1000)));
      model.erase(model.begin(), model.lower_bound(cursor - 1000));
    }
    ASSERT_EQ(map.present_count(), model.size()) << "step " << step;
    if (model.empty()) {
      ASSERT_TRUE(map.empty());
      ASSERT_FALSE(map.first_packet().IsInitialized());
      continue;
    }
    ASSERT_EQ(unwrapPacketNumber(map.first_packet(), cursor), model.begin()->first)
        << "step " << step;
    ASSERT_EQ(presentEntries(map, cursor), model) << "step " << step;
    const int64_t probe = a;
    const int64_t* value = map.GetEntry(pa);
    ASSERT_EQ(value != nullptr, model.count(probe) == 1);
  }
  EXPECT_GT(cursor, int64_t{kTop});
}

// A large value keeps the map's ring blocks at a few entries each, so that
// the ring grows while its head sits inside a block and its entries wrap:
// sends in order (filled in place, or overwritten whole), late arrivals
// before the first number, trims from the front and copies, step by step
// against the plain map.
TEST(PacketNumberMapTest, LargeEntriesGrowAndWrapLikeAPlainMap) {
  struct Large {
    int64_t value = -1;
    char padding[500] = {};
  };
  std::mt19937 random(7);
  PacketNumberMap<Large> map{Large()};
  std::map<int64_t, int64_t> model;
  int64_t next = kTop - 700;
  auto entries = [&](const PacketNumberMap<Large>& m) {
    std::map<int64_t, int64_t> out;
    m.ForEach([&](Pn pn, const PacketNumberMap<Large>::Entry& entry) {
      if (entry.present) out[unwrapPacketNumber(pn, next)] = entry.value.value;
    });
    return out;
  };
  for (int step = 0; step < 6000; ++step) {
    // The flight widens and narrows, so the ring keeps growing mid-slide.
    const int64_t width = 5 + (step / 40) % 90;
    switch (random() % 8) {
      case 0: {  // a late number before the first one
        if (model.empty()) break;
        const int64_t late = model.begin()->first - 1 - static_cast<int64_t>(random() % 3);
        ASSERT_TRUE(map.Emplace(Pn(static_cast<uint32_t>(late)), Large{step, {}}));
        model[late] = step;
        break;
      }
      case 1:  // trim the front
        if (!model.empty()) {
          ASSERT_EQ(map.first_entry()->value, model.begin()->second);
          map.RemoveFirst();
          model.erase(model.begin());
        }
        break;
      default: {  // in-order sends, now and then past a gap
        next += 1 + (random() % 10 == 0 ? static_cast<int64_t>(random() % 4) : 0);
        // Every other send through the insert that leaves the slot as it
        // was: the caller overwrites the whole value.
        const bool overwrite = step % 2 == 0;
        Large* slot = overwrite ? map.EmplaceBackForOverwrite(Pn(static_cast<uint32_t>(next)))
                                : map.EmplaceBackInPlace(Pn(static_cast<uint32_t>(next)));
        ASSERT_NE(slot, nullptr);
        if (!overwrite) {  // the default value until filled
          EXPECT_EQ(slot->value, -1);
        }
        *slot = Large{step, {}};
        model[next] = step;
        break;
      }
    }
    while (!model.empty() && model.begin()->first < next - width) {
      ASSERT_TRUE(map.Remove(Pn(static_cast<uint32_t>(model.begin()->first))));
      model.erase(model.begin());
    }
    ASSERT_EQ(map.present_count(), model.size()) << "step " << step;
    ASSERT_EQ(entries(map), model) << "step " << step;
    if (step % 500 == 0) {
      PacketNumberMap<Large> copy = map;
      map.Clear();
      EXPECT_EQ(entries(copy), model);
      map = copy;
      copy.Clear();
      ASSERT_EQ(entries(map), model) << "step " << step;
    }
  }
  EXPECT_GT(next, int64_t{kTop});
}

// Receive times expiring as the clock runs, packets arriving late and
// twice, across the wrap, against the plain map.
TEST(PacketNumberMapTest, ExpiresReceiveTimesLikeAPlainMap) {
  std::mt19937 random(13);
  PacketNumberMap<int64_t> map(-1);
  std::map<int64_t, int64_t> model;
  constexpr int64_t kExpiry = PacketNumberMap<int64_t>::kReceiveTimeExpiryMs;
  constexpr int64_t kNone = -1;
  int64_t cursor = kTop - 3000;
  int64_t now = 1000;
  int64_t least_acceptable = kNone;
  for (int step = 0; step < 20000; ++step) {
    // About 10 ms a step: times expire after some 500 steps, so the map
    // holds a few hundred numbers, and expiry works from the first tenth of
    // the run on rather than after a quarter of it.
    now += static_cast<int64_t>(random() % 21);
    if (random() % 4 != 0) {
      // Mostly the next numbers; now and then one up to 200 late, which may
      // already have a time (a duplicate keeps the latest). As the owner
      // does, numbers below the least acceptable one are not entered.
      const int64_t n =
          random() % 8 == 0 ? cursor - static_cast<int64_t>(random() % 200) : cursor++;
      if (n < least_acceptable) continue;
      ASSERT_TRUE(map.Emplace(wrapPacketNumber(n), now));
      model[n] = now;
    } else {
      const Pn expired = map.ExpireOlderThan(now);
      const int64_t expected = expireModel(model, now, kExpiry, kNone);
      ASSERT_EQ(expired.IsInitialized(), expected != kNone) << "step " << step;
      if (expected != kNone) {
        ASSERT_EQ(unwrapPacketNumber(expired, cursor), expected) << "step " << step;
        ASSERT_GT(expected, least_acceptable);
        least_acceptable = expected;
      }
    }
    // Same count and every model entry found with its time: the two hold
    // the same entries. The walk over the whole map (holes included) runs
    // every 64th step.
    ASSERT_EQ(map.present_count(), model.size()) << "step " << step;
    for (const auto& entry : model) {
      const int64_t* time = map.GetEntry(wrapPacketNumber(entry.first));
      ASSERT_TRUE(time != nullptr && *time == entry.second)
          << "step " << step << " number " << entry.first;
    }
    if (step % 64 == 0) {
      ASSERT_EQ(presentEntries(map, cursor), model) << "step " << step;
    }
  }
  ASSERT_EQ(presentEntries(map, cursor), model);
  EXPECT_GT(cursor, int64_t{kTop});
  EXPECT_NE(least_acceptable, kNone);
}

TEST(PacketNumberMapTest, ExpiryEdges) {
  PacketNumberMap<int64_t> map(-1);
  EXPECT_FALSE(map.ExpireOlderThan(100000).IsInitialized());  // empty
  ASSERT_TRUE(map.Emplace(Pn(10), 1000));
  ASSERT_TRUE(map.Emplace(Pn(12), 900));  // older, but behind number 10
  ASSERT_TRUE(map.Emplace(Pn(13), 7000));
  EXPECT_FALSE(map.ExpireOlderThan(5999).IsInitialized());  // 1000 + 5000 > 5999
  // 10 expires at exactly 5000 ms; 12 goes with it; 13 stays.
  EXPECT_EQ(map.ExpireOlderThan(6000), Pn(13));
  EXPECT_EQ(map.first_packet(), Pn(13));
  EXPECT_EQ(map.present_count(), 1u);
  EXPECT_FALSE(map.ExpireOlderThan(std::numeric_limits<int64_t>::min()).IsInitialized());
  EXPECT_EQ(map.ExpireOlderThan(std::numeric_limits<int64_t>::max()), Pn(14));
  EXPECT_TRUE(map.empty());
  EXPECT_FALSE(map.first_packet().IsInitialized());
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
