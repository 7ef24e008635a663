#include "qovix_universal_transport/zorvat/core/cc_algorithm/packet_record_ring.h"

#include <cstdint>
#include <ostream>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/packet_number_map.h"

namespace qovix {
namespace zorvat {
namespace {

struct Record {
  int64_t time = 0;
  uint32_t bytes = 0;
};

// Where a comparison failed; printed only then.
struct Where {
  uint32_t start;
  uint32_t window;
  int step;
};
std::ostream& operator<<(std::ostream& out, const Where& where) {
  return out << "start " << where.start << " window " << where.window << " step " << where.step;
}

// Everything the senders can read of a ring, against the packet-number map
// it stands in for: the same ends, counts and present entries with the
// same values (absent ones hold no readable value in either).
// `every_entry` false compares the ends, counts and the entries next to
// them only.
void expectSame(const PacketNumberMap<Record>& map, const PacketRecordRing<Record>& ring,
                const Where& where, bool every_entry) {
  ASSERT_EQ(map.present_count(), ring.present_count()) << where;
  ASSERT_EQ(map.size(), ring.size()) << where;
  ASSERT_EQ(map.empty(), ring.empty()) << where;
  ASSERT_EQ(map.first_packet().value(), ring.first_packet().value()) << where;
  ASSERT_EQ(map.last_packet().value(), ring.last_packet().value()) << where;
  ASSERT_EQ(map.first_entry() == nullptr, ring.first_entry() == nullptr) << where;
  PacketNumber pn = map.first_packet();
  for (size_t i = 0; i < map.size(); ++i, ++pn) {
    if (!every_entry && i == 8 && map.size() > 16) {
      i = map.size() - 8;
      pn = map.first_packet() + static_cast<int>(i);
    }
    const Record* expected = map.GetEntry(pn);
    const Record* got = ring.GetEntry(pn);
    ASSERT_EQ(expected == nullptr, got == nullptr) << where << " number " << pn.value();
    ASSERT_NE(ring.Lookup(pn), nullptr) << where << " number " << pn.value();
    if (expected != nullptr) {
      ASSERT_EQ(expected->time, got->time) << where << " number " << pn.value();
      ASSERT_EQ(expected->bytes, got->bytes) << where << " number " << pn.value();
    }
  }
  // Just outside the span nothing is found.
  if (!map.empty()) {
    ASSERT_EQ(ring.GetEntry(map.first_packet() - 1), nullptr) << where;
    ASSERT_EQ(ring.GetEntry(map.last_packet() + 1), nullptr) << where;
    // Nor around half the number space away, where "before" turns "after".
    for (const int far : {0x7FFFFE, 0x7FFFFF, 0x800000, 0x800001}) {
      for (const PacketNumber pn : {map.first_packet() - far, map.first_packet() + far}) {
        ASSERT_EQ(map.GetEntry(pn) == nullptr, ring.GetEntry(pn) == nullptr)
            << where << " number " << pn.value();
        ASSERT_EQ(ring.GetEntry(pn), nullptr) << where << " number " << pn.value();
      }
    }
  }
}

uint64_t g_state = 0;
uint32_t next() {
  g_state = g_state * 6364136223846793005ull + 1442695040888963407ull;
  return static_cast<uint32_t>(g_state >> 33);
}

// Random operations as the senders issue them (in-order sends with gaps,
// late and early inserts, acknowledgements in and out of order, front
// trims, numbers far away), from starting numbers that wrap the 24-bit
// space early, with small windows so refusals and growth both happen.
TEST(PacketRecordRingTest, AnswersLikeThePacketNumberMap) {
  const uint32_t kStarts[] = {1, 0xFFFFF0, 0xFFFF00, 0x7FFFF0};
  const uint32_t kWindows[] = {64, 1000, 32768, 65536};
  for (uint32_t start : kStarts) {
    for (uint32_t window : kWindows) {
      g_state = start * 31ull + window;
      PacketNumberMap<Record> map(Record(), window);
      PacketRecordRing<Record> ring(window);
      PacketNumber back(start);
      for (int step = 0; step < 2000; ++step) {
        const uint32_t r = next() % 100;
        const Record value{static_cast<int64_t>(next()), next()};
        const Where where{start, window, step};
        if (r < 45) {  // the next send, sometimes past a gap
          back += (r % 9 == 0) ? static_cast<int>(1 + next() % 40) : 1;
          Record* slot = ring.EmplaceBackForOverwrite(back);
          const bool stored = map.EmplaceBack(back, value);
          ASSERT_EQ(stored, slot != nullptr) << where;
          if (slot != nullptr) *slot = value;
        } else if (r < 52) {  // an insert anywhere near the span, or far away
          const int offset = static_cast<int>(next() % 200) - 100;
          const PacketNumber pn =
              r == 51 ? back + static_cast<int>(next() % 0x900000) : back + offset;
          ASSERT_EQ(map.Emplace(pn, value), ring.Emplace(pn, value)) << where;
        } else if (r < 80) {  // the oldest acknowledged
          if (!map.empty()) {
            const PacketNumber first = map.first_packet();
            ASSERT_EQ(map.Remove(first), ring.Remove(first)) << where;
          }
        } else if (r < 92) {  // one in flight acknowledged out of order
          const PacketNumber pn = back - static_cast<int>(next() % 80);
          ASSERT_EQ(map.Remove(pn), ring.Remove(pn)) << where;
        } else if (r < 97) {
          map.RemoveFirst();
          ring.RemoveFirst();
        } else {  // a burst of sends, growing the span
          for (uint32_t k = 0; k < next() % 300; ++k) {
            ++back;
            Record* slot = ring.EmplaceBackForOverwrite(back);
            ASSERT_EQ(map.EmplaceBack(back, value), slot != nullptr) << where;
            if (slot != nullptr) *slot = value;
          }
        }
        ASSERT_NO_FATAL_FAILURE(expectSame(map, ring, where, step % 500 == 499));
        if (step % 7 == 0) {  // a walk over a range that may overlap the span at either end
          const PacketNumber from = back - static_cast<int>(next() % 400);
          const PacketNumber to = from + static_cast<int>(next() % 500);
          std::vector<int64_t> expected;
          for (PacketNumber p = from; p < to; ++p) {
            if (const Record* record = map.GetEntry(p)) expected.push_back(record->time);
          }
          std::vector<int64_t> walked;
          ring.ForEachPresent(from, to,
                              [&](const Record& record) { walked.push_back(record.time); });
          ASSERT_EQ(expected, walked) << where;
        }
      }
    }
  }
}

// The records of a full window that crosses the wrap of the numbers, with
// the array doubling while the span straddles it, all come back.
TEST(PacketRecordRingTest, KeepsEveryRecordAcrossTheWrapAndGrowth) {
  PacketRecordRing<Record> ring(4096);
  const PacketNumber first(0xFFFFFF - 100);
  PacketNumber pn = first;
  for (uint32_t i = 0; i < 4096; ++i, ++pn) {
    Record* slot = ring.EmplaceBackForOverwrite(pn);
    ASSERT_NE(slot, nullptr) << i;
    *slot = Record{static_cast<int64_t>(i), i * 3};
  }
  EXPECT_EQ(ring.EmplaceBackForOverwrite(pn), nullptr);  // one past the window
  EXPECT_EQ(ring.present_count(), 4096u);
  pn = first;
  for (uint32_t i = 0; i < 4096; ++i, ++pn) {
    const Record* record = ring.GetEntry(pn);
    ASSERT_NE(record, nullptr) << i;
    EXPECT_EQ(record->time, static_cast<int64_t>(i));
    EXPECT_EQ(record->bytes, i * 3);
  }
  // Sliding on: acknowledging the oldest makes room for one more each.
  for (uint32_t i = 0; i < 10000; ++i, ++pn) {
    ASSERT_TRUE(ring.Remove(ring.first_packet()));
    Record* slot = ring.EmplaceBackForOverwrite(pn);
    ASSERT_NE(slot, nullptr) << i;
    *slot = Record{static_cast<int64_t>(4096 + i), 0};
    ASSERT_EQ(ring.first_entry()->time, static_cast<int64_t>(i + 1));
  }
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
