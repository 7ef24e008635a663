#ifndef SEK_SDK_PRIVATE_SRC_LIVE_STREAM_STREAM_LINK_H_
#define SEK_SDK_PRIVATE_SRC_LIVE_STREAM_STREAM_LINK_H_

// The signalling link between one streaming controller and one worker
// server: logs in through its own signalling controller, pings the worker
// until it answers with a pong (joined), gives the link up after 4 s of
// silence, sends task requests once joined and passes the worker's task
// responses and status notifications up. Only the peer's own account (or
// the TCP path, which talks to the peer's address alone) is listened to.
//
//   StreamLink link(context, &controller);
//   link.setPeer("worker-account", "203.0.113.5:4000");
//   link.start();                       // pings; onLinkConnected after a pong
//   link.sendRequest(1, publishText, true);

#include <cstdint>
#include <memory>
#include <string>

#include "sek_sdk/src/main/worker_manager/signaling_controller2.h"
#include "sek_sdk/src/main/worker_manager/worker_clock.h"
#include "sek_sdk_private/src/call_types/signal.h"
#include "sek_sdk_private/src/live_stream/live_stream_context.h"

namespace qovix {
namespace live_stream {

class IStreamLinkOwner {
 public:
  virtual void onLinkConnected() = 0;
  virtual void onConnectFailed(int error) = 0;
  virtual void onTaskResponse(uint64_t request_id, uint32_t code, uint16_t seq,
                              const std::string& response) = 0;
  virtual void onServerNotification(uint32_t code, uint16_t seq, const std::string& status) = 0;

 protected:
  virtual ~IStreamLinkOwner() = default;
};

// Thread: the major worker owns it: its owner, its signalling controller and its
// timer call it there; no lock.
class StreamLink : public rtc::SignalSubscriber, public worker_manager::IStreamMessageHandler {
 public:
  enum State { kIdle = 0, kJoining = 1, kJoined = 2, kKeepAliveLost = 3 };
  static constexpr uint64_t kPingMs = 1000;
  static constexpr int32_t kKeepAliveMs = 4000;
  static constexpr int kKeepAliveLostError = 10;

  StreamLink(std::shared_ptr<LiveStreamContext> context, IStreamLinkOwner* owner);
  ~StreamLink() override;
  StreamLink(const StreamLink&) = delete;
  StreamLink& operator=(const StreamLink&) = delete;

  void setPeer(const std::string& account, const std::string& address);
  int start();
  int leave();
  // -3 unless joined, else the signalling controller's answer (0 or -12).
  int sendRequest(uint64_t request_id, const std::string& client_request, bool allocate);
  bool isJoined() const { return state_ == kJoined; }

  // worker_manager::IStreamMessageHandler
  void onReceiveStreamMessage(const std::string& account, const std::string& message) override;

  int state() const { return state_; }
  const std::string& peerAccount() const { return peer_account_; }
  const std::string& peerAddress() const { return peer_address_; }
  bool timerRunning() const { return ping_timer_ != nullptr; }
  uint64_t foreignMessages() const { return foreign_messages_; }
  worker_manager::SignalingController2* signaling() { return signaling_.get(); }

 private:
  void ping();
  void onTimer();
  void onPong();
  void armTimer();
  void switchState(State next);
  void stopLink();
  bool fromPeer(const std::string& account) const;

  std::shared_ptr<LiveStreamContext> context_;
  IStreamLinkOwner* owner_;
  std::string peer_account_;
  std::string peer_address_;
  std::unique_ptr<worker_manager::SignalingController2> signaling_;
  worker_manager::TimerHandle ping_timer_;
  uint64_t last_rx_ms_ = 0;
  uint64_t last_ping_ms_ = 0;
  uint32_t request_seq_ = 0;
  uint32_t ping_request_id_ = 0;
  State state_ = kIdle;
  uint64_t foreign_messages_ = 0;
};

}  // namespace live_stream
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_LIVE_STREAM_STREAM_LINK_H_
