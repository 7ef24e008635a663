#ifndef SEK_SDK_SRC_MAIN_WORKER_MANAGER_WORKER_MANAGER_CHANNEL_H_
#define SEK_SDK_SRC_MAIN_WORKER_MANAGER_WORKER_MANAGER_CHANNEL_H_

// Services reached through the operator's worker managers. The worker-manager
// channel (this header) over its clock and timer seam (worker_clock.h), its
// server selector (worker_manager_selector.h), outcome codes
// (worker_manager_codes.h) and messages (worker_manager_messages.h); the
// cross-channel relay manager (cross_channel_manager.h, texts in
// cross_channel_messages.h), which a call context makes through its services;
// the live-stream signalling: the TCP signalling client (signaling_client.h),
// the messaging path over the outside Vesk component (signal_service2.h,
// vesk_messaging.h) and the controller that sends over both and merges what
// comes back (signaling_controller2.h). Thread: the worker of the owner (the
// major worker).
//
// One link to a worker-manager server of the operator, over which JSON texts
// travel both ways. The channel asks the access points for the servers of a
// service, keeps them in its selector, opens a TLS link (plain TCP or UDP
// when so configured) to the newest, watches that it keeps answering and
// tells its owner every outcome as a numbered code (worker_manager_codes.h).
//
//   WorkerManagerChannel channel(context, linkState, callbacks);
//   channel.configure(WorkerManagerConfig());
//   channel.requestWorker("tele_channel", allocationRequest);
//   ... onReady: channel.send("{\"command\":...}") ... onMessage(command, text)

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/main/worker_manager/worker_clock.h"
#include "sek_sdk/src/main/worker_manager/worker_manager_selector.h"
#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/net/link/uri_handler_map.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace rtc {
struct ApEvent;
}  // namespace rtc
namespace base {
class ApClient;
class ApManager;
class BaseContext;
}  // namespace base

namespace worker_manager {

// Results of the channel's calls.
constexpr int kWorkerOk = 0;
constexpr int kWorkerNotReady = -3;
constexpr int kWorkerTextTooLong = -2;

constexpr int kWorkerLinkTcp = 0;
constexpr int kWorkerLinkUdp = 1;

struct WorkerManagerConfig {
  // Empty lists keep the access-point defaults; apDomains starts as the
  // operator's worker-manager access-point domains (DeploymentSettings).
  WorkerManagerConfig();
  std::vector<std::string> apDomains;
  std::vector<uint16_t> apPorts = {8000, 1080, 25000};
  std::vector<std::string> apIpList;
  uint16_t apOption = 0;
  // kWorkerLinkTcp (TLS when the context asks for secure links) or
  // kWorkerLinkUdp.
  int32_t linkType = kWorkerLinkTcp;
};

class WorkerManagerChannel;

struct WorkerManagerCallbacks {
  std::function<void(WorkerManagerChannel*)> onReady;
  // `command` is the text's top-level "command", never empty.
  std::function<void(WorkerManagerChannel*, const std::string& command, const std::string& text)>
      onMessage;
  // Always called later from the worker's loop, never from inside the call
  // that found the condition; a later code replaces one not yet delivered.
  std::function<void(WorkerManagerChannel*, int code)> onCode;
};

// Thread: the major worker owns it: every call, link callback, access-point
// answer and timer runs there; no lock.
class WorkerManagerChannel : public rtc::SignalSubscriber, public commons::ILinkListener {
 public:
  enum State { kCreated = 0, kConfigured = 1, kRequested = 2, kAnswered = 3, kReady = 4 };
  static constexpr uint64_t kAliveCheckMs = 2000;
  static constexpr uint64_t kSilenceLimitMs = 5000;

  // `link_state` answers the call's link state (3, failed, refuses
  // access-point requests); null never refuses. An empty `clock` takes the
  // major worker's.
  WorkerManagerChannel(base::BaseContext* context, std::function<int32_t()> link_state,
                       WorkerManagerCallbacks callbacks, WorkerClock clock = WorkerClock());
  ~WorkerManagerChannel() override;
  WorkerManagerChannel(const WorkerManagerChannel&) = delete;
  WorkerManagerChannel& operator=(const WorkerManagerChannel&) = delete;

  void configure(const WorkerManagerConfig& config);
  // kWorkerNotReady unless configured; the request goes out now or, inside
  // a back-off, at its end (only the newest waits).
  int requestWorker(const std::string& service, const std::string& request);
  // kWorkerNotReady without a connected link, kWorkerTextTooLong for a text
  // that does not fit a frame; else the link's send result.
  int send(const std::string& text);
  // Drops the link, its server, the liveness check, the queued access-point
  // requests and the known servers; state and back-off stay.
  void close();
  commons::SocketAddress currentServerAddress() const;
  static const char* codeText(uint32_t code);

  int state() const { return state_; }
  uint64_t backoffMs() const { return backoff_ms_; }
  uint64_t deadlineMs() const { return deadline_ms_; }
  bool secure() const { return secure_; }
  WorkerManagerSelector& selector() { return selector_; }
  // The address the last link was asked to connect to.
  const commons::SocketAddress& dialledAddress() const { return dialled_; }
  base::ApClient* apClient() { return ap_client_.get(); }

  // commons::ILinkListener
  void onLinkConnected(commons::ILink* link, bool connected) override;
  void onLinkError(commons::ILink* link, int reason) override;
  void onLinkPacket(commons::ILink* link, commons::Unpacker& unpacker, uint16_t server_type,
                    uint16_t uri) override;

  // The access-point client's answer; public for the tests.
  void onWorkerManagerResponse(const rtc::ApEvent& event);

 private:
  // At most one request waits for the back-off's deadline: the newest.
  void postGated(std::function<void()> request);
  void onServerMessage(const std::string& text);
  void connectSelectedServer();
  void checkServerAlive();
  void reportCode(int code);
  bool ipv4Allowed() const;
  void logDroppedFrame(uint16_t uri);

  base::BaseContext* context_;
  std::function<int32_t()> link_state_;
  WorkerManagerCallbacks callbacks_;
  WorkerClock clock_;
  commons::UriHandlerMap handlers_;
  std::function<void()> gated_request_;
  TimerHandle gate_timer_;
  uint64_t deadline_ms_ = 0;
  uint64_t backoff_ms_ = 0;
  std::unique_ptr<base::ApManager> ap_manager_;
  std::unique_ptr<base::ApClient> ap_client_;
  WorkerManagerSelector selector_;
  TimerHandle alive_timer_;
  // Bumped by each code; a queued delivery runs only while it is current.
  uint64_t code_serial_ = 0;
  std::shared_ptr<WorkerManagerChannel*> alive_;
  int state_ = kCreated;
  WorkerManagerConfig config_;
  int32_t link_type_ = kWorkerLinkTcp;
  commons::LinkPtr link_;
  commons::SocketAddress dialled_;
  bool secure_ = true;
  int reset_observer_ = 0;
  uint64_t dropped_frames_ = 0;
};

}  // namespace worker_manager
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_WORKER_MANAGER_WORKER_MANAGER_CHANNEL_H_
