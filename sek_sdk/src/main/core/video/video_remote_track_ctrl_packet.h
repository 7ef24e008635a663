#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_REMOTE_TRACK_CTRL_PACKET_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_REMOTE_TRACK_CTRL_PACKET_H_

// The remote track of media-control packets, one per video stream manager.
// It has no decoder, filters, renderers, state or statistics: while it is
// attached and at least one receiver is registered, its control-packet node
// takes the media-control packets of the connection's network source and
// hands them to every registered receiver.
//
//   track->registerControlPacketReceiver(receiver);
//   track->attach({source, sink, builder, false, 0}, 4);
//
// Thread: attach, detach and registration as synchronous tasks on the
// major worker; packets reach the receivers on the track's worker
// ("RemotePipeLineWorkerCtrlPacket"), at most 29 waiting.

#include <memory>

#include "sek_sdk/src/engine_adapter/video/video_node_packet_nodes.h"
#include "sek_sdk/src/main/core/video/video_remote_track.h"

namespace qovix {
namespace rtc {

class RemoteVideoTrackCtrlPacketImpl : public IRemoteVideoTrack, public IVideoNodeObserver {
 public:
  static constexpr const char* kWorkerName = "RemotePipeLineWorkerCtrlPacket";

  RemoteVideoTrackCtrlPacketImpl();
  RemoteVideoTrackCtrlPacketImpl(const RemoteVideoTrackCtrlPacketImpl&) = delete;
  RemoteVideoTrackCtrlPacketImpl& operator=(const RemoteVideoTrackCtrlPacketImpl&) = delete;

  bool addVideoFilter(const qovix_refptr<IVideoFilter>& filter,
                      VIDEO_MODULE_POSITION position) override {
    (void)filter;
    (void)position;
    return false;
  }
  bool addRenderer(const qovix_refptr<IVideoSinkBase>& sink,
                   VIDEO_MODULE_POSITION position) override {
    (void)sink;
    (void)position;
    return false;
  }
  bool getStatistics(RemoteVideoTrackStats& stats) override {
    (void)stats;
    return false;
  }
  int registerVideoEncodedImageReceiver(IVideoEncodedImageReceiver* receiver) override {
    (void)receiver;
    return -4;
  }
  int unregisterVideoEncodedImageReceiver(IVideoEncodedImageReceiver* receiver) override {
    (void)receiver;
    return -4;
  }

  // Only the source is used; the reason is ignored. A null source: true,
  // nothing attached.
  bool attach(const RemoteVideoTrackAttachInfo& info, int32_t reason);
  bool detach(const RemoteVideoTrackDetachInfo& info, int32_t reason);
  void detachFromNetwork();
  void requestDetach() { detachFromNetwork(); }
  // Null: 0, nothing.
  int registerControlPacketReceiver(IMediaControlPacketReceiver* receiver);
  // One registration less; the receiver is called no more once no
  // registration is left and this returns. Null: 0, nothing.
  int unregisterControlPacketReceiver(IMediaControlPacketReceiver* receiver);

 protected:
  // Lets go of the source first: the source must not keep calling a node
  // that is gone.
  ~RemoteVideoTrackCtrlPacketImpl() override;

 private:
  void detachOnMajor();

  std::shared_ptr<commons::BaseWorker> worker_;
  std::shared_ptr<ControlPacketSource> node_;
  // Major worker only.
  std::shared_ptr<VideoNodeNetworkSource> source_;
  bool node_listening_ = false;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_REMOTE_TRACK_CTRL_PACKET_H_
