// Runs an arbitrary sequence of operations on a packet-number interval set
// and a packet-number map, over numbers crossing 16,777,215 -> 0, and checks
// both against plain models after every step.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>

#include "qovix_universal_transport/zorvat/core/packet_number.h"
#include "qovix_universal_transport/zorvat/core/packet_number_map.h"
#include "testing/transport/packet_number_model.h"

using qovix::zorvat::PacketNumber;
using qovix::zorvat::PacketNumberIntervalSet;
using qovix::zorvat::PacketNumberMap;
namespace model = qovix::testing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PacketNumberIntervalSet set;
  std::set<int64_t> numbers;
  PacketNumberMap<int64_t> map(-1);
  std::map<int64_t, int64_t> entries;
  int64_t cursor = 16777215 - 200;
  for (size_t i = 0; i + 3 <= size && i < 3 * 600; i += 3) {
    const uint8_t op = data[i];
    const int64_t a = cursor - 128 + data[i + 1];
    const int64_t b = a + (data[i + 2] & 0x3F);
    const PacketNumber pa = model::wrapPacketNumber(a);
    const PacketNumber pb = model::wrapPacketNumber(b);
    cursor += op >> 6;
    switch (op & 0x0F) {
      case 0:
        set.Add(pa);
        numbers.insert(a);
        break;
      case 1:
        set.AddRange(pa, pb);
        if (model::addRangeFits(numbers, a, b)) {
          for (int64_t n = a; n < b; ++n) numbers.insert(n);
        }
        break;
      case 2:
        set.Remove(pa, pb);
        numbers.erase(numbers.lower_bound(a), numbers.lower_bound(b));
        break;
      case 3:
        set.RemoveUpTo(pa);
        numbers.erase(numbers.begin(), numbers.lower_bound(a));
        break;
      case 4:
        set.RemoveAbove(pa);
        numbers.erase(numbers.upper_bound(a), numbers.end());
        break;
      case 5:
        if (numbers.empty()) break;
        set.RemoveSmallestInterval();
        numbers.erase(numbers.begin(),
                      numbers.lower_bound(model::numberRuns(numbers).front().second));
        break;
      case 6:
      case 7:
        if (!map.Emplace(pa, data[i + 2])) abort();
        entries[a] = data[i + 2];
        break;
      case 8:
        if (map.Remove(pa) != (entries.erase(a) == 1)) abort();
        break;
      case 9:
        map.RemoveRange(pa, pb);
        entries.erase(entries.lower_bound(a), entries.lower_bound(b));
        break;
      case 10: {
        // In order means after the last entry, absent ones at the back
        // included.
        const bool after =
            entries.empty() || a > model::unwrapPacketNumber(map.last_packet(), cursor);
        if (map.EmplaceBack(pa, 1) != after) abort();
        if (after) entries[a] = 1;
        break;
      }
      case 11: {
        // Values are taken as receive times: those at or below the byte
        // expire, from the front.
        const int64_t now = PacketNumberMap<int64_t>::kReceiveTimeExpiryMs + data[i + 1];
        const PacketNumber least = map.ExpireOlderThan(now);
        const int64_t expected =
            model::expireModel(entries, now, PacketNumberMap<int64_t>::kReceiveTimeExpiryMs, -1);
        if (least.IsInitialized() != (expected != -1)) abort();
        if (expected != -1 && model::unwrapPacketNumber(least, cursor) != expected) abort();
        break;
      }
      default:
        break;
    }
    // Keep everything held well inside serial order.
    const int64_t floor = cursor - 300;
    set.RemoveUpTo(model::wrapPacketNumber(floor));
    numbers.erase(numbers.begin(), numbers.lower_bound(floor));
    if (!entries.empty() && entries.begin()->first < floor) {
      map.RemoveRange(map.first_packet(), model::wrapPacketNumber(floor));
      entries.erase(entries.begin(), entries.lower_bound(floor));
    }
    if (model::intervalRuns(set, cursor) != model::numberRuns(numbers)) abort();
    if (map.present_count() != entries.size()) abort();
    // The full walk every 16 steps and at the end keeps runs fast.
    const bool last = i + 6 > size || i + 3 >= 3 * 600;
    if ((i / 3) % 16 == 15 || last) {
      if (model::presentEntries(map, cursor) != entries) abort();
    }
    if (!entries.empty() &&
        model::unwrapPacketNumber(map.first_packet(), cursor) != entries.begin()->first) {
      abort();
    }
  }
  return 0;
}
