#include "sek_sdk_private/src/live_stream/live_stream_manager.h"

#include <utility>

#include "sek_sdk/src/utils/log/log_redaction.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/thread/task_location.h"

namespace qovix {
namespace live_stream {
namespace {

int indexOf(int stream_type) { return stream_type == kStreamTypeRaw ? 1 : 0; }

}  // namespace

LiveStreamManager::LiveStreamManager(std::shared_ptr<LiveStreamContext> context,
                                     std::shared_ptr<LiveStreamObservers> observers)
    : context_(std::move(context)),
      observers_(observers ? std::move(observers) : LiveStreamObservers::create()) {}

LiveStreamManager::~LiveStreamManager() {
  raw_manager_.reset();
  mix_manager_.reset();
  observers_.reset();
  tracks_.clear();
  context_.reset();
}

std::unique_ptr<PublishCdnManager> LiveStreamManager::makePublishCdnManager(int stream_type) {
  return std::make_unique<PublishCdnManager>(context_, stream_type, observers_);
}

PublishCdnManager* LiveStreamManager::ensurePublishCdnManager(int stream_type) {
  std::unique_ptr<PublishCdnManager>* slot = nullptr;
  if (stream_type == kStreamTypeMix) slot = &mix_manager_;
  if (stream_type == kStreamTypeRaw) slot = &raw_manager_;
  if (slot == nullptr) return nullptr;
  if (!*slot) *slot = makePublishCdnManager(stream_type);
  return slot->get();
}

int LiveStreamManager::publish(const PublishUrlRequest& request) {
  PublishCdnManager* manager =
      ensurePublishCdnManager(request.transcodingEnabled ? kStreamTypeMix : kStreamTypeRaw);
  if (!manager->isServiceJoined()) manager->startService();
  return manager->publishUrl(request);
}

int LiveStreamManager::unpublish(const std::string& url) {
  if (mix_manager_) {
    if (!mix_manager_->isServiceJoined()) mix_manager_->startService();
    mix_manager_->unpublishUrl(url, true, false);
  }
  if (raw_manager_) {
    if (!raw_manager_->isServiceJoined()) raw_manager_->startService();
    raw_manager_->unpublishUrl(url, false, false);
  }
  tracks_[url] = UnpublishTrack();
  return 0;
}

int LiveStreamManager::updateTranscoding(const TranscodingRequest& transcoding) {
  return ensurePublishCdnManager(kStreamTypeMix)->updateTranscoding(transcoding);
}

void LiveStreamManager::addObserver(ILiveStreamObserver* observer) {
  if (observer != nullptr) observers_->addObserver(observer);
}

int LiveStreamManager::removeObserver(ILiveStreamObserver* observer) {
  return observers_->removeObserver(observer);
}

void LiveStreamManager::quitService() {
  // Both services: a client banned from one stream type must stop pushing
  // the other as well.
  for (PublishCdnManager* manager : {raw_manager_.get(), mix_manager_.get()}) {
    if (manager != nullptr && manager->service() != nullptr) manager->service()->quit();
  }
}

bool LiveStreamManager::allAnswered(const int32_t (&answers)[2]) const {
  if (mix_manager_ && answers[0] == -1) return false;
  if (raw_manager_ && answers[1] == -1) return false;
  return true;
}

void LiveStreamManager::onUnpublishResult(int stream_type, const std::string& url, int result) {
  auto found = tracks_.find(url);
  if (found == tracks_.end()) {
    commons::log(commons::kLogDebug, "[lsm] unpublish url not found(%s), error(%d)",
                 commons::redactForLog(url).c_str(), result);
    return;
  }
  UnpublishTrack& track = found->second;
  if (track.unpublishReported) return;
  track.unpublishResult[indexOf(stream_type)] = result;
  // One success reports the removal at once; an error waits until every
  // manager there is has answered.
  if (result != 0 && !allAnswered(track.unpublishResult)) return;
  track.unpublishReported = true;
  observers_->asyncNotify(QOVIX_FROM_HERE, [url](ILiveStreamObserver* observer) {
    observer->onStreamUnpublished(url.c_str());
  });
}

void LiveStreamManager::onStateChanged(int stream_type, const std::string& url, int state,
                                       int error_code) {
  auto found = tracks_.find(url);
  if (found == tracks_.end() || found->second.stateReported) return;
  UnpublishTrack& track = found->second;
  track.stateError[indexOf(stream_type)] = error_code;
  if (error_code != 0 && !allAnswered(track.stateError)) return;
  track.stateReported = true;
  observers_->asyncNotify(QOVIX_FROM_HERE, [url, state, error_code](ILiveStreamObserver* observer) {
    observer->onStreamingStateChanged(url.c_str(), state, error_code);
  });
}

}  // namespace live_stream
}  // namespace qovix
