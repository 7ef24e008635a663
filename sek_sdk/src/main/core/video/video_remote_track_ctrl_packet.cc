#include "sek_sdk/src/main/core/video/video_remote_track_ctrl_packet.h"

#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"

namespace qovix {
namespace rtc {
namespace {

int runOnMajor(const std::function<int()>& task) {
  std::shared_ptr<commons::BaseWorker> worker = commons::majorWorker();
  if (!worker) return task();
  commons::SyncCallResult result = worker->syncCall(QOVIX_FROM_HERE, task);
  return result.ran() ? result.value : -1;
}

}  // namespace

RemoteVideoTrackCtrlPacketImpl::RemoteVideoTrackCtrlPacketImpl() {
  runOnMajor([this] {
    commons::UtilitiesContext* context = commons::utilitiesContext();
    if (context != nullptr && context->threadPool != nullptr) {
      worker_ = context->threadPool->getOrCreateWorker(kWorkerName, 0);
    }
    node_ = std::make_shared<ControlPacketSource>(worker_);
    return 0;
  });
}

RemoteVideoTrackCtrlPacketImpl::~RemoteVideoTrackCtrlPacketImpl() {
  runOnMajor([this] {
    detachOnMajor();
    return 0;
  });
  node_.reset();
  worker_.reset();
}

bool RemoteVideoTrackCtrlPacketImpl::attach(const RemoteVideoTrackAttachInfo& info,
                                            int32_t reason) {
  (void)reason;
  return runOnMajor([&] {
           if (source_ == info.source) return 0;
           detachOnMajor();
           source_ = info.source;
           if (!source_) return 0;
           source_->addObserver(this);
           if (node_->receiverCount() > 0) {
             source_->addPacketObserver(node_.get());
             node_listening_ = true;
           }
           return 0;
         }) == 0;
}

bool RemoteVideoTrackCtrlPacketImpl::detach(const RemoteVideoTrackDetachInfo& info,
                                            int32_t reason) {
  (void)info;
  (void)reason;
  return runOnMajor([this] {
           detachOnMajor();
           return 0;
         }) == 0;
}

void RemoteVideoTrackCtrlPacketImpl::detachFromNetwork() {
  runOnMajor([this] {
    detachOnMajor();
    return 0;
  });
}

void RemoteVideoTrackCtrlPacketImpl::detachOnMajor() {
  if (!source_) return;
  if (node_listening_) source_->removePacketObserver(node_.get());
  node_listening_ = false;
  source_->removeObserver(this);
  source_.reset();
}

int RemoteVideoTrackCtrlPacketImpl::registerControlPacketReceiver(
    IMediaControlPacketReceiver* receiver) {
  return runOnMajor([&] {
    if (receiver == nullptr) return 0;
    node_->addReceiver(receiver);
    if (source_ && !node_listening_) {
      source_->addPacketObserver(node_.get());
      node_listening_ = true;
    }
    return 0;
  });
}

int RemoteVideoTrackCtrlPacketImpl::unregisterControlPacketReceiver(
    IMediaControlPacketReceiver* receiver) {
  return runOnMajor([&] {
    if (receiver == nullptr) return 0;
    node_->removeReceiver(receiver);
    // The last receiver gone, the node stops listening.
    if (source_ && node_listening_ && node_->receiverCount() == 0) {
      source_->removePacketObserver(node_.get());
      node_listening_ = false;
    }
    return 0;
  });
}

}  // namespace rtc
}  // namespace qovix
