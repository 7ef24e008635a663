#ifndef SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_LBS_CLIENT_H_
#define SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_LBS_CLIENT_H_

// Finds the report servers: asks the report load balancers (found by DNS and
// in the default lists) for a server list, one request in flight per IP type
// and kind, a 2000 ms time-out, load balancers that answer with an error
// disabled for a growing period, and a new round every 5000 ms until the
// first answer with servers. Each such answer goes to the result callback.
//
// Kinds: 0 asks over UDP and plain TCP on port 9700 (used without secure
// mode), 1 over the universal transport and 2 over TLS on port 8443 (secure
// mode). A UDP or plain-TCP answer is not authenticated and can redirect
// reports; reports never carry tokens and their ids are hashed, so what a
// forged answer gains is the reports themselves.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/net/link/uri_handler_map.h"
#include "sek_sdk/src/utils/net/server_list/pending_request_list.h"

namespace qovix {
namespace commons {
class DnsQueryHandle;
class ILinkFactory;
class LinkManager;
}  // namespace commons

namespace rtc {

class ReportLbsResponse;

struct ServerEntry {
  std::string host;
  std::vector<uint16_t> ports;
};

// Results of connectCandidate.
constexpr int kReportLbsOk = 0;
constexpr int kReportLbsNoCandidate = -103;

// Thread: the major worker owns it; timer, links, DNS answers and signals
// all arrive there.
class ReportLbsClient : public commons::ILinkListener {
 public:
  static constexpr uint32_t kRequestPeriodMs = 5000;
  static constexpr uint64_t kRequestTimeoutMs = 2000;
  static constexpr uint16_t kServerPort = 8130;

  using ResultCallback = std::function<void(const std::vector<ServerEntry>& servers)>;
  using DnsCallback = std::function<void(int error, const std::vector<std::string>& addresses)>;

  struct Env {
    commons::ILinkFactory* linkFactory = nullptr;
    // Default IP lists, area count and the secure flag.
    IServerListOwner* owner = nullptr;
    commons::TickSource tick;
    std::function<uint64_t()> nowMs;  // wall clock
    std::function<std::string()> appId;
    std::function<std::string()> areaName;
    // The load-balancer domain of a server kind ("" when none).
    std::function<std::string(int kind)> domain;
    // Null (no answer will come) when DNS is off or the query did not start.
    std::function<std::unique_ptr<commons::DnsQueryHandle>(const std::string& domain,
                                                           DnsCallback callback)>
        queryDns;
    // The network monitor's IP type, and its decision from an IP text.
    std::function<int32_t()> ipType;
    std::function<void(const std::string& ip)> decideIpType;
    // Whether the network looks IPv6-only, so the kind-1 domain is asked too.
    std::function<bool()> ipv6Only;
    // The periodic request timer; it calls onRequestTimer.
    std::function<void(uint32_t period_ms)> startTimer;
    std::function<void()> stopTimer;
    // Told of every answer after it was handled: sender and code.
    std::function<void(const commons::SocketAddress& from, uint32_t code)> answered;
    // When not 0, the port of every load-balancer kind (else 9700 / 8443).
    uint16_t loadBalancerPort = 0;
  };

  ReportLbsClient(Env env, ResultCallback callback);
  ~ReportLbsClient() override;
  ReportLbsClient(const ReportLbsClient&) = delete;
  ReportLbsClient& operator=(const ReportLbsClient&) = delete;

  void onRequestTimer();
  // The network monitor changed: default lists, DNS and a new round.
  void reload();
  // The link factory changed: links are dropped and the secure flag read
  // again before reload().
  void reloadAll();

  // commons::ILinkListener
  void onLinkConnected(commons::ILink* link, bool connected) override;
  void onLinkError(commons::ILink* link, int reason) override;
  void onLinkPacket(commons::ILink* link, commons::Unpacker& unpacker, uint16_t server_type,
                    uint16_t uri) override;

  bool jobPending() const { return job_pending_; }
  bool timerRunning() const { return timer_; }
  PendingRequestList& requestList() { return request_list_; }

 private:
  void startRequests();
  void fillRequests(int32_t ip_type, int32_t kind);
  int connectCandidate(int32_t ip_type, int32_t kind);
  void requestServerList(commons::ILink* link);
  void onServerListResponse(const ReportLbsResponse& response, const commons::SocketAddress* from,
                            commons::LinkKind link_kind);
  void queryDns();
  void onParsedDns(int error, const std::vector<std::string>& addresses, bool kind2,
                   const std::string& domain);
  void startTimer();
  void stopTimer();
  uint8_t tlsOption() const { return secure_mode_ ? 1 : 0; }

  Env env_;
  ResultCallback callback_;
  PendingRequestList request_list_;
  commons::UriHandlerMap uri_handlers_;
  std::unique_ptr<commons::LinkManager> link_manager_;
  bool timer_ = false;
  std::vector<std::unique_ptr<commons::DnsQueryHandle>> dns_queries_;
  bool job_pending_ = false;
  bool secure_mode_ = false;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_LBS_CLIENT_H_
