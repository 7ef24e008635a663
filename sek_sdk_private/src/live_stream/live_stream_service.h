#ifndef SEK_SDK_PRIVATE_SRC_LIVE_STREAM_LIVE_STREAM_SERVICE_H_
#define SEK_SDK_PRIVATE_SRC_LIVE_STREAM_LIVE_STREAM_SERVICE_H_

// Joins the operator's worker service for one stream type on behalf of a
// publish-CDN manager and keeps that join: owns the streaming controller,
// watches the join with a 10 s connect timer, carries task requests and
// answers, moves to the next worker account when a worker answers 502, and
// tells the worker to drop the stream when it quits.
//
//   LiveStreamService service(kStreamTypeMix, false, &manager, context);
//   service.connect();                 // manager.restartStreams() once joined
//   service.sendTaskRequest(text, true);
//   service.quit();                    // three "DestroyLiveStream" requests

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/main/worker_manager/worker_clock.h"
#include "sek_sdk_private/src/call_types/signal.h"
#include "sek_sdk_private/src/live_stream/live_stream_context.h"
#include "sek_sdk_private/src/live_stream/live_stream_controller.h"

namespace qovix {
namespace live_stream {

// What the service tells the publish-CDN manager that made it.
class ILiveStreamServiceObserver {
 public:
  // A worker's task answer or notification (never code 502).
  virtual void onMessage(int code, const std::string& text) = 0;
  virtual void onStatus(int code, const std::string& text) = 0;
  // After every successful worker login, in this order.
  virtual void restartStreams() = 0;
  virtual void restartCachedStreams() = 0;
  // The connect timer ran out.
  virtual void onConnectionLost(int code) = 0;
  // The service is quitting the worker; called before its quit request.
  virtual void clear() = 0;

 protected:
  virtual ~ILiveStreamServiceObserver() = default;
};

// The service as the publish-CDN manager uses it.
class ILiveStreamService {
 public:
  virtual ~ILiveStreamService() = default;
  virtual bool isJoined() const = 0;
  virtual void connect() = 0;
  virtual std::string workerToken() const = 0;
  virtual uint32_t vid() const = 0;
  // -3 without a controller or link, -12 when the signalling budget is
  // spent, else 0.
  virtual int sendTaskRequest(const std::string& request, bool allocate) = 0;
  virtual void quit() = 0;
};

// Thread: the major worker owns it: the manager calls it there, the controller's
// notifications and the timers arrive there; no lock.
class LiveStreamService : public ILiveStreamService,
                          public IStreamingControllerObserver,
                          public rtc::SignalSubscriber {
 public:
  enum State { kIdle = 0, kConnecting = 1, kJoined = 2, kSwitchingAccount = 3, kFailed = 4 };
  static constexpr uint64_t kConnectTimeoutMs = 10000;
  static constexpr int kLostConnectionCode = 10;
  static constexpr uint32_t kSwitchAccountCode = 502;
  static constexpr int kQuitRequestCopies = 3;
  // How long the controller of a quit stays connected: its link writes the
  // quit's copies on the worker's next turns, and closing it at once would
  // drop them unsent.
  static constexpr uint64_t kQuitDrainMs = 1000;

  LiveStreamService(int stream_type, bool high_resolution, ILiveStreamServiceObserver* observer,
                    std::shared_ptr<LiveStreamContext> context);
  ~LiveStreamService() override;
  LiveStreamService(const LiveStreamService&) = delete;
  LiveStreamService& operator=(const LiveStreamService&) = delete;

  // ILiveStreamService
  bool isJoined() const override { return state_ == kJoined; }
  void connect() override;
  std::string workerToken() const override;
  uint32_t vid() const override;
  int sendTaskRequest(const std::string& request, bool allocate) override;
  void quit() override;

  // IStreamingControllerObserver
  void onWorkerTaskResponse(uint32_t code, const std::string& response) override;
  void onWorkerNotification(uint32_t code, const std::string& status) override;
  void onWorkerConnected() override;
  void onWorkerConnectFailed(int code) override;
  void onAccessPointResponse(const rtc::ApEvent& event) override;

  // The service's subscriber of the context's service-event signal.
  void onLiveStreamEvent(const LiveStreamEvent& event);

  int state() const { return state_; }
  int streamType() const { return stream_type_; }
  bool connectTimerRunning() const { return connect_timer_ != nullptr; }
  const std::vector<WorkerAccount>& configuredAccounts() const { return configured_accounts_; }
  BaseStreamingController* controller() const { return controller_.get(); }
  // The controller of the last quit while its link drains.
  BaseStreamingController* leavingController() const { return leaving_.get(); }

 protected:
  // The controller connect() makes; tests hand in a fake.
  virtual std::unique_ptr<BaseStreamingController> makeController();
  const std::shared_ptr<LiveStreamContext>& context() const { return context_; }

 private:
  void sendJoinRequest();
  void armConnectTimer();
  void onConnectTimeout();
  void connectionLost();
  void switchState(State next);
  void emitEvent(const char* action, int result, int server_code);
  void finishLeaving();

  std::shared_ptr<LiveStreamContext> context_;
  ILiveStreamServiceObserver* observer_;
  std::unique_ptr<BaseStreamingController> controller_;
  worker_manager::TimerHandle connect_timer_;
  std::unique_ptr<BaseStreamingController> leaving_;
  worker_manager::TimerHandle leave_timer_;
  int stream_type_;
  State state_ = kIdle;
  std::vector<WorkerAccount> configured_accounts_;
};

}  // namespace live_stream
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_LIVE_STREAM_LIVE_STREAM_SERVICE_H_
