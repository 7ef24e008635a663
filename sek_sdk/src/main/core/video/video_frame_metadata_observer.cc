#include "sek_sdk/src/main/core/video/video_frame_metadata_observer.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

::rtc::scoped_refptr<VideoFrameMetadataObserver> VideoFrameMetadataObserver::create(
    std::shared_ptr<commons::ObserverManager<IMetadataObserver>> observers, uint64_t owner_uid,
    uint64_t owner_value2, uint64_t owner_value3, commons::TickSource clock) {
  return ::rtc::scoped_refptr<VideoFrameMetadataObserver>(
      new ::rtc::RefCountedObject<VideoFrameMetadataObserver>(
          std::move(observers), owner_uid, owner_value2, owner_value3, std::move(clock)));
}

VideoFrameMetadataObserver::VideoFrameMetadataObserver(
    std::shared_ptr<commons::ObserverManager<IMetadataObserver>> observers, uint64_t owner_uid,
    uint64_t owner_value2, uint64_t owner_value3, commons::TickSource clock)
    : observers_(std::move(observers)),
      notifier_(observers_),
      owner_uid_(owner_uid),
      owner_value2_(owner_value2),
      owner_value3_(owner_value3),
      clock_(commons::tickSourceOr(std::move(clock))),
      last_send_ms_(static_cast<int64_t>(clock_()) - kSendIntervalMs) {
  (void)owner_value2_;
  (void)owner_value3_;
}

bool VideoFrameMetadataObserver::adaptFrame(const webrtc::VideoFrame& in, webrtc::VideoFrame& out) {
  out = in;
  if (!enabled_.load()) return true;
  out.set_metadata({});
  if (max_size_.load() == -1 && observers_) {
    int32_t answer = -1;
    observers_->notify([&answer](IMetadataObserver* o) { answer = o->getMaxMetadataSize(); });
    max_size_.store(answer);
    commons::log(commons::kLogVideoMetadata, "%s: getMaxMetadataSize result:%d", kTag, answer);
  }
  const int32_t max = max_size_.load();
  if (static_cast<uint32_t>(max) > static_cast<uint32_t>(kMaxMetadataLimit)) {
    if (drop_log_.allow()) {
      commons::log(commons::kLogVideoMetadata, "%s: invalid max_metadata_size_, err:%d", kTag, max);
    }
    return true;
  }
  if (owner_uid_ != 0) {
    deliverReceived(in);
  } else {
    attachOutgoing(out);
  }
  return true;
}

void VideoFrameMetadataObserver::deliverReceived(const webrtc::VideoFrame& in) {
  const std::vector<uint8_t>& bytes = in.metadata();
  const int32_t max = max_size_.load();
  if (bytes.size() > static_cast<size_t>(max)) {
    if (drop_log_.allow()) {
      commons::log(commons::kLogVideoMetadata,
                   "%s: received a meta buffer with size %d, larger than max size %d", kTag,
                   static_cast<int>(std::min<size_t>(bytes.size(), 0x7fffffff)), max);
    }
    return;
  }
  if (bytes.empty()) {
    if (drop_log_.allow()) {
      commons::log(commons::kLogVideoMetadata, "%s: received a meta buffer with zero size", kTag);
    }
    return;
  }
  // The observers run later on the callback worker: they get their own copy.
  auto copy = std::make_shared<std::vector<uint8_t>>(bytes);
  const auto uid = static_cast<uint32_t>(owner_uid_);
  const int64_t time = in.ntp_time_ms();
  notifier_.post(QOVIX_FROM_HERE, [copy, uid, time](IMetadataObserver* o) {
    VideoMetadata metadata;
    metadata.uid = uid;
    metadata.size = static_cast<uint32_t>(copy->size());
    metadata.buffer = copy->data();
    metadata.timeStampMs = time;
    o->onMetadataReceived(metadata);
  });
}

void VideoFrameMetadataObserver::attachOutgoing(webrtc::VideoFrame& out) {
  const auto now = static_cast<int64_t>(clock_());
  if (now - last_send_ms_ < kSendIntervalMs) {
    if (drop_log_.allow()) {
      commons::log(commons::kLogVideoMetadata,
                   "%s: drop this meta info due to last sending occurs within %d ms", kTag,
                   static_cast<int>(kSendIntervalMs));
    }
    return;
  }
  const int32_t max = max_size_.load();
  std::vector<uint8_t> buffer(static_cast<size_t>(max), 0);
  VideoMetadata metadata;
  metadata.buffer = buffer.data();
  metadata.timeStampMs = now;
  bool send = false;
  if (observers_) {
    observers_->notify([&](IMetadataObserver* o) { send = o->onReadyToSendMetadata(metadata); });
  }
  if (!send || metadata.size == 0) return;
  size_t size = metadata.size;
  if (size > static_cast<size_t>(max)) {
    commons::log(commons::kLogVideoMetadata, "%s: truncated", kTag);
    size = static_cast<size_t>(max);
  }
  // The observer may have pointed the record elsewhere; only our buffer is
  // read, never past its end.
  buffer.resize(size);
  out.set_metadata(std::move(buffer));
  last_send_ms_ = now;
}

}  // namespace rtc
}  // namespace qovix
