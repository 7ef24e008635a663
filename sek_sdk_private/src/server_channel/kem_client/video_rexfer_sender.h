#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_VIDEO_REXFER_SENDER_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_VIDEO_REXFER_SENDER_H_

// Answers the media-relay server's video resend requests (uri 107) of the
// UDP link: each requested packet the call still holds is built into a
// uri 149 message and, when paced, admitted through the retransmission
// controller and kept until its pacer releases it; unpaced it goes out at
// once.
//
//   VideoRexferSender sender(&context, [&](KemVideoResendResponse& m) {
//     return client.sendRexferPacket(m);
//   }, /*paced=*/true);
//   sender.setController(&controller);   // forgets what was queued
//   sender.onVideoRexferRequest(request);
//   sender.onPacerSlot(false, true);     // the pacer releases the oldest
//
// A request must name 1 to 127 packets: an empty or larger one is dropped
// whole, counted and logged at most once a second, so that one small
// request cannot make the client send a flood. Unpaced sends are held to
// the paced queue's byte budget (resend rate x 4 x 0.125 bytes) per second.
//
// Thread: the major worker owns it (the client's receive path and fast
// timer); no locks.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

#include "sek_sdk/src/engine_adapter/base/media_packet_records.h"
#include "sek_sdk/src/utils/system/tick_source.h"
#include "sek_sdk_private/src/server_channel/messages/kem_media_messages.h"

namespace qovix {
namespace rtc {

class IKemCall;
class RexferController;

class VideoRexferSender {
 public:
  static constexpr size_t kMaxRequestCount = 127;
  // A resend counts as its payload plus this many bytes.
  static constexpr uint32_t kMessageOverhead = 68;
  static constexpr double kInitialResendRate = 500000.0;
  static constexpr int64_t kDropLogIntervalMs = 1000;

  // Sends one built message; false when the link refused it.
  using LinkSender = std::function<bool(KemVideoResendResponse& message)>;

  // `context` outlives the sender. `link_index` tags the log lines.
  VideoRexferSender(IKemCall* context, LinkSender link_sender, bool paced, int32_t link_index,
                    commons::TickSource tick = nullptr);
  VideoRexferSender(const VideoRexferSender&) = delete;
  VideoRexferSender& operator=(const VideoRexferSender&) = delete;

  // The controller that admits paced resends (may be null: nothing is
  // admitted). What was queued for the previous one is dropped.
  void setController(RexferController* controller);
  void onVideoRexferRequest(const KemVideoResendRequest& request);
  // The pacer's slot: `refuse` changes nothing and answers true; `release`
  // sends the oldest queued message (false with an empty queue); neither
  // drops the oldest and answers false.
  bool onPacerSlot(bool refuse, bool release);

  // Applies {key: value} to the call's parameter engine, keeping the value
  // for a handler that registers later; the engine's result.
  static int setIntParameter(IKemCall* context, const char* key, int32_t value);

  void setResendRate(double bits_per_second) { resend_rate_ = bits_per_second; }
  bool paced() const { return paced_; }
  size_t pendingCount() const { return pending_.size(); }
  int64_t pendingBytes() const { return pending_bytes_; }
  uint32_t droppedRequests() const { return dropped_requests_; }
  uint32_t droppedOverBudget() const { return dropped_over_budget_; }
  uint16_t lastFirstSeq(int kind) const { return last_first_seq_[kind == 1 ? 1 : 0]; }

 private:
  struct Pending {
    uint32_t key = 0;
    KemVideoResendResponse message;
  };

  // Takes the packet's payload and extensions.
  bool buildMessage(VideoPacketRecord&& packet, uint32_t request_word,
                    KemVideoResendResponse& out) const;
  // Unpaced: whether `size` more bytes fit this second's budget.
  bool takeBudget(uint32_t size);
  void dropRequest(size_t count);

  IKemCall* context_;
  LinkSender link_sender_;
  bool paced_;
  int32_t link_index_;
  commons::TickSource tick_;
  RexferController* controller_ = nullptr;
  double resend_rate_ = kInitialResendRate;
  uint16_t last_first_seq_[2] = {0, 0};
  std::deque<Pending> pending_;
  int64_t pending_bytes_ = 0;
  uint32_t dropped_requests_ = 0;
  uint32_t dropped_over_budget_ = 0;
  int64_t last_drop_log_ = -kDropLogIntervalMs - 1;
  uint32_t drops_since_log_ = 0;
  int64_t budget_window_start_ = 0;
  int64_t budget_window_bytes_ = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_VIDEO_REXFER_SENDER_H_
