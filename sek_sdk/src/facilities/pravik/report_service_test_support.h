#ifndef SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_SERVICE_TEST_SUPPORT_H_
#define SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_SERVICE_TEST_SUPPORT_H_

// A report service on fake clocks and timers, with links that record every
// packet and an in-memory cache, for the tests of the service and of the
// report events it sends.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/pravik/report_service.h"

namespace qovix {
namespace rtc {

struct SentPacket {
  uint8_t version = 0;
  uint8_t flags = 0;
  uint32_t sequence = 0;
  uint32_t word4 = 0;
  uint32_t word5 = 0;
  int32_t kind = 0;
  uint64_t key = 0;
  std::string payload;
};

inline uint32_t readU32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  }
  return value;
}

class FakeLinks : public IReportLinkSender {
 public:
  size_t send(const std::string& packet, int32_t kind, uint32_t key_low, uint32_t key_high,
              uint32_t sequence) override {
    SentPacket sent;
    sent.version = static_cast<uint8_t>(packet[2]);
    sent.flags = static_cast<uint8_t>(packet[3]);
    sent.sequence = readU32(packet, 4);
    EXPECT_EQ(sent.sequence, sequence);
    sent.word4 = readU32(packet, 12);
    sent.word5 = readU32(packet, 16);
    sent.kind = kind;
    sent.key = (static_cast<uint64_t>(key_high) << 32) | key_low;
    sent.payload = packet.substr(sent.version == 6 && mode2 ? 22 : 20);
    packets.push_back(sent);
    return connected ? packet.size() : 0;
  }
  void onAck(const std::string& remote, uint32_t sequence) override {
    acks.emplace_back(remote, sequence);
  }
  void resetStats() override { ++resets; }

  int resets = 0;

  bool connected = true;
  bool mode2 = false;
  std::vector<SentPacket> packets;
  std::vector<std::pair<std::string, uint32_t>> acks;
};

class FakeCache : public IReportCacheStore {
 public:
  ReportCacheMap copy() override {
    ++copies;
    return records;
  }
  size_t size() override { return records.size(); }
  void put(const ReportCacheRecord& record) override {
    records[static_cast<int64_t>(record.key)] = record;
  }
  bool erase(int64_t key) override { return records.erase(key) != 0; }

  ReportCacheMap records;
  int copies = 0;
};

// A service on fake clocks and timers; the test is the major worker.
class ReportServiceTest : public ::testing::Test {
 public:
  void SetUp() override { make(0); }

  void make(uint32_t first_sequence) {
    service.reset();
    ReportService::Env env;
    env.wallMs = [this] { return wall; };
    env.monotonicMs = [this] { return tick; };
    env.networkType = [this](int* type) {
      *type = network;
      return has_monitor;
    };
    env.startTimer = [this](ReportService::Timer timer, uint32_t period) {
      timers.insert(timer);
      periods[timer] = period;
    };
    env.stopTimer = [this](ReportService::Timer timer) { timers.erase(timer); };
    env.firstSequence = first_sequence;
    service = std::make_unique<ReportService>(env, &links, &cache);
  }

  int32_t send(const std::string& payload, int32_t priority = 10, int32_t retries = 5,
               int32_t kind = kReportKindEvent) {
    const uint32_t words[2] = {0xA1, 0xB2};
    return service->SendReport(reinterpret_cast<const uint8_t*>(payload.data()),
                               static_cast<uint32_t>(payload.size()), priority, kind, retries,
                               words);
  }

  // Advances both clocks and fires the retry timer when it runs.
  void retryTick(uint64_t ms = ReportService::kRetryPeriodMs) {
    wall += ms;
    tick += ms;
    if (timers.count(ReportService::kRetryTimer) != 0) service->onRetryTimer();
  }

  void ack(uint32_t sequence, const std::string& remote = "10.0.0.1:8130") {
    std::string datagram(20, '\0');
    datagram[0] = 20;
    datagram[2] = 4;
    for (int i = 0; i < 4; ++i) datagram[4 + i] = static_cast<char>(sequence >> (8 * i));
    service->OnResponse(remote, reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size());
  }

  static ReportCacheRecord record(const std::string& payload, uint64_t send_time,
                                  int32_t priority = 10) {
    ReportCacheRecord r;
    r.payload = payload;
    r.key = ReportCacheRecord::keyOf(payload);
    r.sendTime = send_time;
    r.priority = priority;
    return r;
  }

  uint64_t wall = 1700000000000ULL;
  uint64_t tick = 50000;
  int network = 2;
  bool has_monitor = true;
  std::set<ReportService::Timer> timers;
  std::map<ReportService::Timer, uint32_t> periods;
  FakeLinks links;
  FakeCache cache;
  std::unique_ptr<ReportService> service;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_SERVICE_TEST_SUPPORT_H_
