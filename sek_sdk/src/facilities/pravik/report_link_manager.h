#ifndef SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_LINK_MANAGER_H_
#define SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_LINK_MANAGER_H_

// The links from the client to the report servers. One ReportLink per known
// server, ranked by the source of its address (1 built-in list, 2 DNS, 3
// load balancer) plus a delivery grade; only the two best hold a transport.
// Every 5 s each link is graded from its acknowledgement ratio, and while the
// ratio over all links is poor every packet goes out on two links.
//
//   ReportLinkManager links(env, [&](auto& remote, auto& reader, auto, auto) {
//     service.OnResponse(remote, reader.data(), reader.size());
//   });
//   links.UpdateServers(std::vector<std::string>{"10.1.2.3"}, 1);
//   links.send(packet, kReportKindEvent, key_low, key_high, sequence);

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/facilities/pravik/report/report_link_stats.h"
#include "sek_sdk/src/facilities/pravik/report_service.h"
#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/net/link/link.h"

namespace qovix {
namespace commons {
class BaseWorker;
class ILinkMaker;
class Unpacker;
}  // namespace commons

namespace rtc {

// The report servers' port.
constexpr uint16_t kReportServerPort = 8130;

// Grade 0..4 of a counter difference; -1 while fewer than 50 copies were sent.
int gradeReportDelivery(uint32_t sent, uint32_t acked);

class ReportLinkManager;

// One report server. Thread: the manager's worker (the major worker).
class ReportLink : public commons::ILinkListener {
 public:
  ReportLink(ReportLinkManager* owner, const commons::SocketAddress& address, int32_t priority);
  ~ReportLink() override;
  ReportLink(const ReportLink&) = delete;
  ReportLink& operator=(const ReportLink&) = delete;

  // Starts a connect attempt; false when connected, already connecting or
  // when no transport could be made (the link then stays idle).
  bool connect();
  // Drops the transport; false without one.
  bool close();
  // The link factory changed: a held transport is replaced and reconnects.
  void renew();

  const commons::SocketAddress& address() const { return address_; }
  const std::string& addressText() const { return address_text_; }
  int32_t priority() const { return priority_; }
  void raisePriority(int32_t priority) { priority_ = priority; }
  int32_t bonus() const { return bonus_; }
  bool connected() const { return connected_; }
  bool connecting() const { return transport_ != nullptr && !connected_ && connecting_; }
  bool hasTransport() const { return transport_ != nullptr; }
  commons::ILink* transport() const { return transport_.get(); }

  // commons::ILinkListener
  void onLinkConnected(commons::ILink* link, bool connected) override;
  void onLinkError(commons::ILink* link, int reason) override;
  void onLinkPacket(commons::ILink* link, commons::Unpacker& unpacker, uint16_t server_type,
                    uint16_t uri) override;

 private:
  friend class ReportLinkManager;
  bool startTransport();

  ReportLinkManager* owner_;
  commons::SocketAddress address_;
  std::string address_text_;
  int32_t priority_;
  ReportLinkCounters baseline_;
  ReportLinkCounters last_counters_;
  int32_t bonus_ = 4;
  bool connected_ = false;
  bool connecting_ = false;
  uint64_t connect_start_ = 0;
  commons::LinkPtr transport_;
};

// Thread: the major worker owns it; every call, callback and timer runs there.
class ReportLinkManager : public IReportLinkSender {
 public:
  static constexpr uint32_t kStatsPeriodMs = 5000;
  static constexpr uint32_t kWatchdogPeriodMs = 5000;
  static constexpr uint64_t kConnectTimeoutMs = 5000;
  static constexpr int32_t kFullGrade = 4;

  enum Timer { kStatsTimer = 0, kWatchdogTimer = 1 };

  // (sender, reader over the whole message positioned after its length,
  // server type, uri).
  using MessageCallback = std::function<void(const std::string& remote, commons::Unpacker& reader,
                                             uint16_t server_type, uint16_t uri)>;

  struct Env {
    // Makes the universal-transport links (spec kind kLinkSpecTransport).
    commons::ILinkMaker* maker = nullptr;
    commons::BaseWorker* worker = nullptr;
    std::function<uint64_t()> tickMs;
    // Starts (or restarts) and stops the periodic timers, which call
    // onStatsTimer / onWatchdogTimer.
    std::function<void(Timer timer, uint32_t period_ms)> startTimer;
    std::function<void(Timer timer)> stopTimer;
    ReportLinkStats::Env statsEnv;
    uint16_t serverPort = kReportServerPort;
  };

  ReportLinkManager(Env env, MessageCallback callback);
  ~ReportLinkManager() override;
  ReportLinkManager(const ReportLinkManager&) = delete;
  ReportLinkManager& operator=(const ReportLinkManager&) = delete;

  // Adds a link per new host (IP text) on the report port, or raises the
  // priority of a known one; then reranks. Links are never removed here.
  // NOLINTNEXTLINE(readability-identifier-naming)
  void UpdateServers(const std::vector<std::string>& hosts, int32_t priority);
  // NOLINTNEXTLINE(readability-identifier-naming)
  void UpdateServers(const std::vector<commons::SocketAddress>& addresses, int32_t priority);
  // NOLINTNEXTLINE(readability-identifier-naming)
  bool GetPacketStats(int32_t kind, ReportLinkCounters* out) const;
  // NOLINTNEXTLINE(readability-identifier-naming)
  void ResetStats();
  // NOLINTNEXTLINE(readability-identifier-naming)
  void ClearLinks();

  // IReportLinkSender: sends on one connected link, or on two while the
  // delivery grade is below 3. The bytes counted are length + 28 per copy.
  size_t send(const std::string& packet, int32_t kind, uint32_t key_low, uint32_t key_high,
              uint32_t sequence) override;
  void onAck(const std::string& remote, uint32_t sequence) override;
  bool getPacketStats(int32_t kind, uint32_t out[4]) const override;
  void resetStats() override { ResetStats(); }

  void onStatsTimer();
  void onWatchdogTimer();
  // Orders the links by priority + bonus (stable), connects the first two
  // and closes the rest.
  void rerank();
  // The link factory changed.
  void renewLinks();

  const std::list<std::unique_ptr<ReportLink>>& links() const { return links_; }
  int32_t deliveryGrade() const { return delivery_grade_; }
  ReportLinkStats& stats() { return stats_; }

 private:
  friend class ReportLink;
  void addOrRaise(const commons::SocketAddress& address, int32_t priority);
  void startStatsTimer();
  void setTimer(Timer timer, bool on);
  // Grades `now` against `*baseline`; returns true when a grade resulted.
  static bool grade(const ReportLinkCounters& now, ReportLinkCounters* baseline,
                    int32_t* grade_out);

  Env env_;
  MessageCallback callback_;
  ReportLinkStats stats_;
  bool timers_[2] = {false, false};
  std::list<std::unique_ptr<ReportLink>> links_;
  ReportLinkCounters baseline_;
  ReportLinkCounters last_counters_;
  int32_t delivery_grade_ = kFullGrade;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_LINK_MANAGER_H_
