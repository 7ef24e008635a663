#ifndef SEK_SDK_PRIVATE_SRC_LIVE_STREAM_LIVE_STREAM_CONTROLLER_H_
#define SEK_SDK_PRIVATE_SRC_LIVE_STREAM_LIVE_STREAM_CONTROLLER_H_

// Finds a worker server for one kind of live stream and keeps the stream
// link to it: asks the access points for worker accounts with a randomised,
// growing back-off, hands one account to the link and starts it, asks again
// while the link does not come up, sends task requests over the link and
// moves on to the next account when a worker answers 502.
//
//   BaseStreamingController controller(context, &service);
//   controller.start();                       // onWorkerConnected once joined
//   controller.sendTaskRequest(publishText, true);

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/main/worker_manager/worker_clock.h"
#include "sek_sdk_private/src/call_types/ap_event.h"
#include "sek_sdk_private/src/call_types/signal.h"
#include "sek_sdk_private/src/live_stream/live_stream_context.h"
#include "sek_sdk_private/src/live_stream/stream_link.h"

namespace qovix {
namespace base {
class ApClient;
class ApManager;
}  // namespace base

namespace live_stream {

class IStreamingControllerObserver {
 public:
  virtual void onWorkerTaskResponse(uint32_t code, const std::string& response) = 0;
  virtual void onWorkerNotification(uint32_t code, const std::string& status) = 0;
  virtual void onWorkerConnected() = 0;
  virtual void onWorkerConnectFailed(int code) = 0;
  virtual void onAccessPointResponse(const rtc::ApEvent& event) = 0;

 protected:
  virtual ~IStreamingControllerObserver() = default;
};

// {Vesk account, "address:port"}.
using WorkerAccount = std::pair<std::string, std::string>;

// Thread: the major worker owns it: the service calls it there, the access-point
// client's signal and the context's timers fire there; no lock.
class BaseStreamingController : public IStreamLinkOwner, public rtc::SignalSubscriber {
 public:
  static constexpr uint64_t kJoinTimerMs = 1000;
  static constexpr uint64_t kBackoffStepMs = 1000;
  static constexpr uint64_t kMaxBackoffIndex = 64;
  static constexpr uint32_t kCodeOk = 200;
  static constexpr uint32_t kCodeSwitchAccount = 502;

  BaseStreamingController(std::shared_ptr<LiveStreamContext> context,
                          IStreamingControllerObserver* observer);
  ~BaseStreamingController() override;
  BaseStreamingController(const BaseStreamingController&) = delete;
  BaseStreamingController& operator=(const BaseStreamingController&) = delete;

  virtual int start();
  virtual void setConfiguredAccount(const WorkerAccount& account);
  virtual int disconnect();
  virtual bool isConnected() const;
  virtual std::string workerToken() const { return worker_token_; }
  virtual uint32_t vid() const { return vid_; }
  virtual int sendTaskRequest(const std::string& request, bool allocate);
  // Nothing more is reported to the observer (a controller left to drain).
  void detachObserver() { observer_ = nullptr; }

  // IStreamLinkOwner
  void onLinkConnected() override;
  void onConnectFailed(int error) override;
  void onTaskResponse(uint64_t request_id, uint32_t code, uint16_t seq,
                      const std::string& response) override;
  void onServerNotification(uint32_t code, uint16_t seq, const std::string& status) override;

  // The access-point client's answer; public for the tests.
  void onAccessPointResponse(const rtc::ApEvent& event);

  const std::string& name() const { return name_; }
  const std::vector<WorkerAccount>& accounts() const { return accounts_; }
  uint64_t nextRequestMs() const { return next_request_ms_; }
  uint64_t backoffIndex() const { return backoff_index_; }
  uint64_t taskRequestId() const { return task_request_id_; }
  bool useCachedAccount() const { return use_cached_account_; }
  bool joinTimerRunning() const { return join_timer_ != nullptr; }
  uint32_t apRequests() const { return ap_requests_; }
  StreamLink* link() { return link_.get(); }
  base::ApClient* apClient() { return ap_client_.get(); }

 private:
  void setupLinks();
  void requestAccounts();
  void startLinkWith(const WorkerAccount& account);
  std::string allocationRequest() const;

  std::shared_ptr<LiveStreamContext> context_;
  IStreamingControllerObserver* observer_;
  std::unique_ptr<base::ApManager> ap_manager_;
  std::unique_ptr<base::ApClient> ap_client_;
  std::unique_ptr<StreamLink> link_;
  std::vector<WorkerAccount> accounts_;
  std::string worker_token_;
  uint32_t vid_ = 0;
  worker_manager::TimerHandle join_timer_;
  uint64_t next_request_ms_ = 0;
  uint64_t backoff_index_ = 1;
  uint64_t task_request_id_ = 0;
  std::string name_;
  bool configured_ = false;
  std::string configured_account_;
  std::string configured_address_;
  bool use_cached_account_ = false;
  uint32_t ap_requests_ = 0;
};

}  // namespace live_stream
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_LIVE_STREAM_LIVE_STREAM_CONTROLLER_H_
