#ifndef SEK_SDK_SRC_MAIN_WORKER_MANAGER_SIGNALING_CLIENT_H_
#define SEK_SDK_SRC_MAIN_WORKER_MANAGER_SIGNALING_CLIENT_H_

// The TCP path of the live-stream signalling: one link (TLS unless the base
// context asks for plain links) to a worker server, carrying JSON texts in
// signalling frames both ways. It connects on demand, queues a few texts
// while the link is not up, and counts the link stale once the server has
// been silent longer than the time-out.
//
//   SignalingClient client(baseContext, &owner, 10000);
//   client.sendMessage("203.0.113.5:4000", text);   // queued until connected
//   ... owner.onClientMessage(text) for every text the server sends

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/packer/packable_message.h"
#include "sek_sdk/src/utils/system/tick_source.h"

namespace qovix {
namespace base {
class BaseContext;
}  // namespace base

namespace worker_manager {

constexpr uint16_t kSignalingServerType = 20;
constexpr uint16_t kSignalingUri = 1000;
constexpr size_t kMaxSignalingText = 65535 - 8;

// {u16 total length, u16 20, u16 1000, u16 text length, text}.
class SignalingMessage : public commons::PackableMessage {
 public:
  SignalingMessage() : PackableMessage(kSignalingServerType, kSignalingUri) {}
  explicit SignalingMessage(std::string text)
      : PackableMessage(kSignalingServerType, kSignalingUri), text(std::move(text)) {}

  std::string text;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// Cuts the frames at the head of `data` as a link would: calls `on_text`
// with the uri and text of each whole, sound frame (other uris give an
// empty text), stops at an incomplete one. Answers the bytes consumed, or
// -1 when the bytes cannot be a frame (length below 6, or a text that does
// not fit its frame).
int readSignalingFrames(const uint8_t* data, size_t size,
                        const std::function<void(uint16_t uri, const std::string& text)>& on_text);

class ISignalingClientOwner {
 public:
  virtual int onClientMessage(const std::string& text) = 0;

 protected:
  virtual ~ISignalingClientOwner() = default;
};

// Thread: the major worker owns it: the controller calls it there and the
// link calls back there; no lock.
class SignalingClient : public commons::ILinkListener {
 public:
  static constexpr size_t kQueueLimit = 11;

  // An empty `tick` takes the monotonic clock.
  SignalingClient(base::BaseContext* context, ISignalingClientOwner* owner, int32_t timeout_ms,
                  commons::TickSource tick = nullptr);
  ~SignalingClient() override;
  SignalingClient(const SignalingClient&) = delete;
  SignalingClient& operator=(const SignalingClient&) = delete;

  // 0 or the link's send result when sent; -3 for an empty server text or
  // a queued text.
  int sendMessage(const std::string& server, const std::string& text);
  int join(const std::string& server);
  int leave();

  bool isStale() const;
  bool connected() const { return connected_; }
  bool hasLink() const { return link_ != nullptr; }
  const std::string& server() const { return server_; }
  size_t queued() const { return pending_.size(); }
  uint64_t droppedFromQueue() const { return dropped_; }
  uint64_t droppedFrames() const { return bad_frames_; }

  // commons::ILinkListener
  void onLinkConnected(commons::ILink* link, bool connected) override;
  void onLinkError(commons::ILink* link, int reason) override;
  int onLinkData(commons::ILink* link, const uint8_t* data, uint32_t length) override;
  void onLinkPacket(commons::ILink* link, commons::Unpacker& unpacker, uint16_t server_type,
                    uint16_t uri) override;
  // The link factory's change signal.
  void onLinkReset();

 private:
  void dropLink();
  std::string remoteText() const;

  base::BaseContext* context_;
  ISignalingClientOwner* owner_;
  commons::LinkPtr link_;
  bool connected_ = false;
  uint64_t last_activity_ms_ = 0;
  std::string server_;
  std::deque<std::string> pending_;
  int32_t timeout_ms_;
  bool secure_;
  commons::TickSource tick_;
  int reset_observer_ = 0;
  uint64_t dropped_ = 0;
  uint64_t bad_frames_ = 0;
};

}  // namespace worker_manager
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_WORKER_MANAGER_SIGNALING_CLIENT_H_
