#ifndef SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_REPORT_LINK_STATS_H_
#define SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_REPORT_LINK_STATS_H_

// Counts, per report-server address and for all addresses together, the
// report packets put on the wire and the acknowledgements they drew. A
// packet is known by its report key; each copy has its own sequence number
// and an acknowledgement names one of them. Packet groups expire 20 s after
// their last copy, so a late resend counts as a new distinct packet and a
// late acknowledgement is not counted.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace qovix {
namespace rtc {

// The report packets of one kind counted on one link or on all of them; the
// report service hands them out as its four-counter ReportPacketCounters.
struct ReportLinkCounters {
  uint32_t packetsSent = 0;  // every copy
  uint32_t acksReceived = 0;
  uint32_t distinctSent = 0;  // report keys
  uint32_t distinctAcked = 0;
};

// Thread: the report link manager's worker (the major worker) owns it.
class ReportLinkStats {
 public:
  static constexpr uint32_t kExpiryPeriodMs = 5000;
  static constexpr uint64_t kPacketLifetimeMs = 20000;

  struct Env {
    std::function<uint64_t()> tickMs;
    // Start or stop the periodic expiry timer that calls expire().
    std::function<void(uint32_t period_ms)> startTimer;
    std::function<void()> stopTimer;
  };

  explicit ReportLinkStats(Env env);

  // `address` is the report server's address text; "" is reserved for the
  // all-addresses record.
  void recordSend(const std::string& address, int32_t kind, uint64_t key, uint32_t sequence);
  void recordAck(const std::string& address, uint32_t sequence);
  // Kind 0 is every kind. False when the address or the kind has none.
  bool getCounters(const std::string& address, int32_t kind, ReportLinkCounters* out) const;
  bool getAggregate(int32_t kind, ReportLinkCounters* out) const;
  void clear();
  // The expiry timer's tick.
  void expire();

 private:
  struct PacketGroup {
    int32_t kind = 0;
    std::vector<uint32_t> sequences;
    uint64_t lastSend = 0;
    bool acked = false;
  };
  struct Record {
    std::unordered_map<uint64_t, PacketGroup> groups;
    std::unordered_map<uint32_t, uint64_t> sequenceIndex;
    std::map<int32_t, ReportLinkCounters> counters;
  };

  void send(Record* record, int32_t kind, uint64_t key, uint32_t sequence, uint64_t now);
  static void ack(Record* record, uint32_t sequence);
  // Adds to the counters of `kind` and, once, to those of all kinds.
  static void count(Record* record, int32_t kind, uint32_t ReportLinkCounters::*field);

  Env env_;
  std::map<std::string, Record> records_;
  bool timer_ = false;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_REPORT_LINK_STATS_H_
