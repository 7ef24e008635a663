#ifndef SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_SERVICE_HOST_H_
#define SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_SERVICE_HOST_H_

// The report service with everything it runs on: the report links, the
// load-balancing client, the DNS search for the report domain and the
// timers of all three on the major worker. The servers come from three
// sources, each with its priority at the links: the built-in list (1), the
// report domain's addresses (2) and the load balancers' answers (3).
//
//   ReportServiceHost host(env);      // on the major worker
//   host.service()->SendReport(...);

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/facilities/pravik/report_lbs_client.h"
#include "sek_sdk/src/facilities/pravik/report_link_manager.h"
#include "sek_sdk/src/facilities/pravik/report_service.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"

namespace qovix {
namespace commons {
class BaseWorker;
class DnsQueryHandle;
class ILinkFactory;
class ILinkMaker;
}  // namespace commons

namespace rtc {

// Thread: the major worker owns it; construction, calls and destruction
// happen there (ReportEvent and ReportCounters of the service excepted).
class ReportServiceHost {
 public:
  static constexpr uint32_t kDnsRetryPeriodMs = 15000;
  static constexpr int kMaxDnsRetries = 3;

  using DnsCallback = ReportLbsClient::DnsCallback;

  struct Env {
    commons::BaseWorker* worker = nullptr;
    // Makes the report links' transport; the load balancers' links come
    // from the link factory.
    commons::ILinkMaker* transportMaker = nullptr;
    commons::ILinkFactory* linkFactory = nullptr;
    IServerListOwner* owner = nullptr;
    IReportCacheStore* cache = nullptr;
    std::function<uint64_t()> wallMs;
    std::function<uint64_t()> tickMs;
    std::function<bool(int* type)> networkType;
    std::function<int32_t()> ipType;
    std::function<void(const std::string& ip)> decideIpType;
    std::function<bool()> ipv6Only;
    std::function<std::string()> appId;
    std::function<std::string()> areaName;
    std::function<std::string(int kind)> loadBalancerDomain;
    std::string reportDomain;
    std::vector<std::string> defaultServers;
    std::function<std::unique_ptr<commons::DnsQueryHandle>(const std::string& domain,
                                                           DnsCallback callback)>
        queryDns;
    std::function<bool(const ReportEventInfo& event, ReportEventSend* out)> describeEvent;
    uint16_t serverPort = kReportServerPort;
    uint16_t loadBalancerPort = 0;  // 0: the kinds' own ports
  };

  explicit ReportServiceHost(Env env);
  ~ReportServiceHost();
  ReportServiceHost(const ReportServiceHost&) = delete;
  ReportServiceHost& operator=(const ReportServiceHost&) = delete;

  ReportService* service() { return service_.get(); }
  ReportLinkManager* links() { return links_.get(); }
  ReportLbsClient* lbsClient() { return lbs_.get(); }
  // The longest report-domain resolution so far in ms; -1 before the first.
  int32_t dnsElapsed() const { return dns_elapsed_; }

  // The network changed: links dropped, servers searched again.
  void onNetworkChanged();

 private:
  enum TimerId {
    kServiceTimers = 0,
    kLinkTimers = 10,
    kStatsExpiryTimer = 20,
    kLbsTimer = 30,
    kDnsRetryTimer = 40
  };
  void startTimer(int id, uint32_t period_ms, bool repeat, std::function<void()> fire);
  void stopTimer(int id);
  void makeLbsClient();
  void startDnsQuery();
  void queryReportDomain();
  void onDnsRetryTimer();
  void onDnsResult(int error, const std::vector<std::string>& addresses);
  void onLbsResult(const std::vector<ServerEntry>& servers);

  Env env_;
  std::map<int, commons::IoTimerPtr> timers_;
  std::unique_ptr<ReportLinkManager> links_;
  std::unique_ptr<ReportService> service_;
  std::unique_ptr<ReportLbsClient> lbs_;
  std::unique_ptr<commons::DnsQueryHandle> dns_query_;
  uint64_t dns_start_tick_ = 0;
  int32_t dns_elapsed_ = -1;
  int dns_retries_ = 0;
  // A load-balancer answer lands here and the client is dropped after its
  // callback has returned.
  bool drop_lbs_ = false;
  // Tells tasks posted to the worker whether the host still exists.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_SERVICE_HOST_H_
