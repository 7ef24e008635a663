#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_LOCAL_TRACK_CONTROL_PACKET_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_LOCAL_TRACK_CONTROL_PACKET_H_

// The local track the video stream manager publishes (with the control
// flag) to carry the media control packets its sender is given: while the
// track is attached, a "VideoNodeMediaControlPacketSender" node registered
// with the sender hands them to the connection's network sink.
//
//   auto track = LocalVideoTrackControlPacketImpl::create(manager_sender);
//   track->attach(network_sink);    // publish
//   track->detach();                // unpublish: the node goes
//
// The track holds its sender weakly (the manager owns it); an attach after
// the sender is gone makes no node and sends nothing. The node holds the
// sender while it exists.
//
// Thread: attach and detach on the caller's thread (the manager's
// publishing); destruction cleans up on the major worker. A mutex guards the
// node and the network.

#include <memory>

#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/main/core/video/video_local_track_packet_base.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

class IMediaControlPacketSender;
class VideoNodeMediaControlPacketSender;
class VideoNodeNetworkSink;

class LocalVideoTrackControlPacketImpl : public LocalVideoTrackWithoutPictures {
 public:
  static constexpr const char* kTag = "[LVCP]";

  static ::rtc::scoped_refptr<LocalVideoTrackControlPacketImpl> create(
      const std::shared_ptr<IMediaControlPacketSender>& sender, int32_t track_id = 0);

  // Replaces the network (null included). Always true; without a live
  // sender no node is made.
  bool attach(VideoNodeNetworkSink* network);
  // Drops the node; always true.
  bool detach();
  // For tests and diagnostics: whether a node exists.
  bool hasNode();

 protected:
  LocalVideoTrackControlPacketImpl(const std::shared_ptr<IMediaControlPacketSender>& sender,
                                   int32_t track_id);
  ~LocalVideoTrackControlPacketImpl() override;

 private:
  void detachLocked() REQUIRES(mutex_);

  const std::weak_ptr<IMediaControlPacketSender> sender_;
  commons::Mutex mutex_;
  VideoNodeNetworkSink* network_ GUARDED_BY(mutex_) = nullptr;
  std::shared_ptr<VideoNodeMediaControlPacketSender> node_ GUARDED_BY(mutex_);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_LOCAL_TRACK_CONTROL_PACKET_H_
