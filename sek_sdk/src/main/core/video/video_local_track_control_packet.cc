#include "sek_sdk/src/main/core/video/video_local_track_control_packet.h"

#include <functional>

#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/engine_adapter/video/video_node_network_sink.h"
#include "sek_sdk/src/engine_adapter/video/video_node_packet_nodes.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {

::rtc::scoped_refptr<LocalVideoTrackControlPacketImpl> LocalVideoTrackControlPacketImpl::create(
    const std::shared_ptr<IMediaControlPacketSender>& sender, int32_t track_id) {
  return ::rtc::scoped_refptr<LocalVideoTrackControlPacketImpl>(
      new ::rtc::RefCountedObject<LocalVideoTrackControlPacketImpl>(sender, track_id));
}

LocalVideoTrackControlPacketImpl::LocalVideoTrackControlPacketImpl(
    const std::shared_ptr<IMediaControlPacketSender>& sender, int32_t track_id)
    : sender_(sender) {
  commons::log(commons::kLogInfo, "%s: id %d is created ", kTag, track_id);
}

LocalVideoTrackControlPacketImpl::~LocalVideoTrackControlPacketImpl() {
  std::function<int()> clean_up = [this] {
    commons::MutexLock lock(&mutex_);
    detachLocked();
    return 0;
  };
  std::shared_ptr<commons::BaseWorker> major = commons::majorWorker();
  if (!major || !major->syncCall(QOVIX_FROM_HERE, clean_up).ran()) clean_up();
}

bool LocalVideoTrackControlPacketImpl::attach(VideoNodeNetworkSink* network) {
  commons::MutexLock lock(&mutex_);
  if (!node_) {
    std::shared_ptr<IMediaControlPacketSender> sender = sender_.lock();
    if (!sender) {
      commons::log(commons::kLogWarning, "%s: attach without a sender: nothing is sent", kTag);
      return true;
    }
    node_ = std::make_shared<VideoNodeMediaControlPacketSender>(nullptr, std::move(sender));
  }
  network_ = network;
  node_->setOutput(network);
  return true;
}

bool LocalVideoTrackControlPacketImpl::detach() {
  commons::MutexLock lock(&mutex_);
  detachLocked();
  return true;
}

void LocalVideoTrackControlPacketImpl::detachLocked() {
  if (!node_) return;
  node_->setOutput(nullptr);
  network_ = nullptr;
  // The node unregisters from the sender as it goes.
  node_.reset();
}

bool LocalVideoTrackControlPacketImpl::hasNode() {
  commons::MutexLock lock(&mutex_);
  return node_ != nullptr;
}

}  // namespace rtc
}  // namespace qovix
