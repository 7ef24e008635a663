#ifndef SEK_SDK_SRC_MAIN_AP_CLIENT_AP_CLIENT_H_
#define SEK_SDK_SRC_MAIN_AP_CLIENT_AP_CLIENT_H_

// The access-point client: asks the operator's access points for the
// servers of a channel, configuration documents, worker managers, last-mile
// probe servers, user-account uids and cloud proxies. Each request is kept
// until answered, sent to several access points at once (datagram links,
// stream links, or with crypto access TLS stream links and the universal
// transport), sent again every second, and every answer or time-out is
// emitted as an ApEvent on eventSignal.
//
//   auto client = manager->createApClient();
//   client->eventSignal.connect(this, [](const rtc::ApEvent& event) {...});
//   client->requireAddress({kApKindStun, "channel", token, uid, 0, sid, ""});

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/main/ap_client/ap_client_host.h"
#include "sek_sdk/src/main/ap_client/ap_client_interface.h"
#include "sek_sdk/src/main/ap_client/ap_requests.h"
#include "sek_sdk/src/main/ap_client/ap_server_table.h"
#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/net/link/uri_handler_map.h"
#include "sek_sdk_private/src/call_types/ap_event.h"

namespace qovix {
namespace commons {
class IoTimer;
class LinkManager;
}  // namespace commons

namespace base {

// Internal results (never shown to the application).
constexpr int kApRefused = -20;
constexpr int kApNoServer = -103;
constexpr int kApLinkNotOpen = -3;

struct ApClientCallbacks {
  // (kind bits, out address texts, out port) -> whether to replace the
  // addresses of a get-ap-address answer.
  std::function<bool(uint32_t, std::vector<std::string>*, uint16_t*)> addressOverride;
  // The owner's link state: 3 (failed) refuses every request.
  std::function<int32_t()> linkStateQuery;
};

// Thread: its manager's worker owns it; every call, link callback and tick
// runs there.
class ApClient : public rtc::IApClient, public commons::ILinkListener {
 public:
  static constexpr uint64_t kRequestIntervalMs = 1000;

  explicit ApClient(IApClientHost* host);
  ~ApClient() override;
  ApClient(const ApClient&) = delete;
  ApClient& operator=(const ApClient&) = delete;

  void setCallbacks(ApClientCallbacks callbacks);
  void setLinkOptions(uint8_t option, bool crypto_access);
  void setStreamOnly(bool stream_only) { stream_only_ = stream_only; }
  void setServerAddresses(const std::vector<commons::SocketAddress>& addresses, uint32_t kind);
  void dropServerAddresses(uint32_t kind);

  // rtc::IApClient
  void requireAddress(const rtc::ApAddressRequest& request) override;
  int requestConfig(std::map<std::string, std::string> params, uint32_t flags) override;
  void stop() override;

  void requestWorkerManager(const std::string& name, const std::string& req);
  int requestLastmileTest(const std::string& key);
  void requestUserAccount(const std::string& sid, const std::string& app_id,
                          const std::string& account);
  UserAccountRequest* findUserAccountRequest(const std::string& account, const std::string& app_id);
  void cancelUserAccount(const std::string& account, const std::string& app_id);
  int requestGenericUniLbs(uint32_t flag, const std::string& cname, const std::string& app_id,
                           uint32_t uid, const std::string& sid);
  void clearWorkerManagerRequests() { worker_manager_requests_.clear(); }
  // Drops every queued request, the request timer and the links (with the
  // copies of requests waiting on them).
  void clearRequests();

  // commons::ILinkListener
  void onLinkConnected(commons::ILink* link, bool connected) override;
  void onLinkError(commons::ILink* link, int reason) override;
  void onLinkPacket(commons::ILink* link, commons::Unpacker& unpacker, uint16_t server_type,
                    uint16_t uri) override;

  // Internal steps, public for the tests.
  int queueRequest(ApRequest* request);
  bool hasPendingRequests() const;
  void resendPendingRequests();
  void onRequestTimer();
  void onTransportReset();
  bool timerRunning() const { return request_timer_ != nullptr; }
  ApServerTable& serverTable() { return table_; }
  commons::LinkManager* linkManager() { return links_.get(); }
  // The server code mapped, the sender reported to the server table.
  uint32_t checkResponse(uint32_t code, uint32_t flags, const commons::SocketAddress& sender,
                         commons::LinkKind kind);

 private:
  int sendToServers(ApRequest* request, uint32_t class_key, uint32_t count, uint32_t kind);
  int sendToServer(ApRequest* request, uint32_t class_key, uint32_t kind);
  int sendPendingOnLink(commons::ILink* link, ApRequest* copy);
  bool sendStream(const commons::SocketAddress& address, const ApRequest& request);
  bool sendDatagram(const commons::SocketAddress& address, const ApRequest& request);
  int32_t ipType() const;
  void emit(const rtc::ApEvent& event);

  void onCdsRes(const ApCdsRes& message, const commons::SocketAddress& from,
                commons::LinkKind kind);
  void onTdsRes(const ApTdsRes& message, const commons::SocketAddress& from,
                commons::LinkKind kind);
  void onWorkerManagerRes(const ApWorkerManagerRes& message, const commons::SocketAddress& from,
                          commons::LinkKind kind);
  void onLastmileTestRes(const ApLastmileTestRes& message, const commons::SocketAddress& from,
                         commons::LinkKind kind);
  void onGetApAddressRes(const ApGetAddressRes& message, const commons::SocketAddress& from,
                         commons::LinkKind kind);
  void onUserAccountRes(const ApUserAccountRes& message, const commons::SocketAddress& from,
                        commons::LinkKind kind);
  void onGenericUniLbsRes(const ApGenericUniLbsRes& message, const commons::SocketAddress& from,
                          commons::LinkKind kind);
  void fillAddressEvent(rtc::ApEvent* event, const ApGetAddressRes& answer);
  bool overrideAddresses(std::vector<rtc::ApServerAddress>* addresses, uint16_t port,
                         const std::string& channel, const std::vector<std::string>& texts);

  IApClientHost* manager_;
  ApServerTable table_;
  commons::UriHandlerMap handlers_;
  std::unique_ptr<commons::LinkManager> links_;
  std::unique_ptr<commons::IoTimer> request_timer_;
  std::list<std::unique_ptr<RequireAddressRequest>> require_requests_;
  std::unique_ptr<CdsTdsRequest> config_request_;
  std::list<std::unique_ptr<WorkerManagerRequest>> worker_manager_requests_;
  std::unique_ptr<LastmileTestRequest> lastmile_request_;
  std::list<std::unique_ptr<UserAccountRequest>> user_account_requests_;
  std::unique_ptr<GenericUniLbsRequest> uni_lbs_request_;
  ApClientCallbacks callbacks_;
  bool crypto_access_ = false;
  uint8_t link_option_ = 0;
  bool crypto_request_ = false;
  // While a received message is handled: it came over a verified link.
  bool answer_verified_ = false;
  bool stream_only_ = false;
  int reset_observer_ = 0;
};

}  // namespace base
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_AP_CLIENT_AP_CLIENT_H_
