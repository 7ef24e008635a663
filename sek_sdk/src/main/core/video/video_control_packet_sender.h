#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_CONTROL_PACKET_SENDER_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_CONTROL_PACKET_SENDER_H_

// The media-control packet sender a video stream manager hands to the
// application: each packet, to one user or to the channel, reaches the
// control-packet nodes registered with it (the node of the manager's
// published control-packet track, which sends it through the connection's
// network sink). With no node registered nothing is sent.
//
//   IMediaControlPacketSender* sender = local_user->getMediaControlPacketSender();
//   sender->sendBroadcastMediaControlPacket(bytes, size);
//
// The first three packets of each kind the process sends are traced in the
// API log (the third without its arguments), later ones not; refused ones
// never.
//
// Thread: any. A mutex guards the receivers, and a packet is handed over
// inside it, so once removeReceiver returns the node is not called again.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sek_sdk/src/engine_adapter/video/video_node_packet_nodes.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

class VideoControlPacketSender : public IMediaControlPacketSender {
 public:
  // -2 for a null or empty user id, a null packet or a zero length.
  int sendPeerMediaControlPacket(const char* user_id, const uint8_t* packet,
                                 size_t length) override;
  // -2 for a null packet or a zero length.
  int sendBroadcastMediaControlPacket(const uint8_t* packet, size_t length) override;

  // Registered once however often added; null is ignored.
  void addReceiver(IMediaControlPacketNodeReceiver* receiver) override;
  void removeReceiver(IMediaControlPacketNodeReceiver* receiver) override;
  size_t receiverCount();

  // Calls of the two send operations of the process, for the trace's rate
  // limit.
  static std::atomic<uint32_t> peer_trace_calls_;
  static std::atomic<uint32_t> broadcast_trace_calls_;

 private:
  commons::Mutex mutex_;
  std::vector<IMediaControlPacketNodeReceiver*> receivers_ GUARDED_BY(mutex_);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_CONTROL_PACKET_SENDER_H_
