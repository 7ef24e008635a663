#include "rtmp_streaming_kit/src/rtmp_sender/rtmp_streaming_buffer.h"

#include <cstdlib>
#include <utility>

#include "rtmp_streaming_kit/src/rtmp_sender/rtmp_sender_result.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"

namespace qovix {
namespace rtmp {
namespace {

constexpr char kTag[] = "[RtmpStreamingBuffer]";

const char* kindOf(const RtmpStreamingFrame& frame) { return frame.isVideo ? "video" : "audio"; }

std::shared_ptr<commons::BaseWorker> processMajorWorker() {
  commons::UtilitiesContext* context = commons::utilitiesContext();
  if (context == nullptr || !context->threadPool) return nullptr;
  return context->threadPool->majorWorker();
}

}  // namespace

RtmpStreamingBuffer::RtmpStreamingBuffer(std::shared_ptr<commons::BaseWorker> worker, int32_t limit,
                                         std::shared_ptr<commons::BaseWorker> check_worker)
    : worker_(std::move(worker)),
      check_worker_(check_worker ? std::move(check_worker) : processMajorWorker()),
      limit_(limit),
      observers_(commons::ObserverManager<IRtmpStreamingBufferObserver>::create()) {
  // Room for an assessment's samples: the check timer's ticks allocate none.
  sample_list_.reserve(kAssessEveryMs / kCheckIntervalMs + 1);
}

RtmpStreamingBuffer::~RtmpStreamingBuffer() {
  life_.reset();
  reset();
  observers_->removeObserver(nullptr);
}

int RtmpStreamingBuffer::pushFrame(RtmpStreamingFrame frame) {
  if (frame.size == 0) return kRtmpSenderFailed;
  if (!timer_running_.exchange(true) && check_worker_) {
    check_worker_->asyncCall(QOVIX_FROM_HERE, [this, life = std::weak_ptr<int>(life_)] {
      if (life.lock()) startCheckTimer();
    });
  }
  commons::MutexLock lock(&mutex_);
  if (commons::shouldLog(commons::kLogVideoMetadata)) {
    commons::log(commons::kLogDebug, "%s %s [%d] %s, pts: %u, size: %zu, key: %d, list size: %d",
                 kTag, "PushFrame", ++push_counter_, kindOf(frame), frame.pts, frame.size,
                 frame.isKeyFrame ? 1 : 0, static_cast<int>(frame_list_.size()));
  }
  if (spare_nodes_.empty()) {
    reorder_list_.push_back(frame);
  } else {
    reorder_list_.splice(reorder_list_.end(), spare_nodes_, spare_nodes_.begin());
    reorder_list_.back() = frame;
  }
  if (static_cast<int>(reorder_list_.size()) > kReorderWindow) {
    // list::sort is stable: frames of equal pts keep their arrival order.
    reorder_list_.sort(
        [](const RtmpStreamingFrame& a, const RtmpStreamingFrame& b) { return a.pts < b.pts; });
    if (static_cast<int32_t>(frame_list_.size()) >= limit_) {
      if (removeExpirePFrames(true) == 0 && removeExpireIFrames() == 0) removeAllFrames();
    }
    frame_list_.splice(frame_list_.end(), reorder_list_, reorder_list_.begin());
  }
  return kRtmpSenderOk;
}

bool RtmpStreamingBuffer::popFirstFrame(RtmpStreamingFrame* out) {
  commons::MutexLock lock(&mutex_);
  if (frame_list_.empty()) return false;
  *out = frame_list_.front();
  // The node is kept for a later push; a burst's worth at most (the
  // buffer's limit), freed by reset().
  if (static_cast<int32_t>(spare_nodes_.size()) < limit_ + kReorderWindow) {
    frame_list_.front() = RtmpStreamingFrame();
    spare_nodes_.splice(spare_nodes_.end(), frame_list_, frame_list_.begin());
  } else {
    frame_list_.pop_front();
  }
  if (commons::shouldLog(commons::kLogVideoMetadata)) {
    commons::log(commons::kLogDebug, "%s %s [%d] %s, pts: %u, size: %zu, key: %d, list size: %d",
                 kTag, "PopFirstFrame", ++pop_counter_, kindOf(*out), out->pts, out->size,
                 out->isKeyFrame ? 1 : 0, static_cast<int>(frame_list_.size()));
  }
  return true;
}

int32_t RtmpStreamingBuffer::frameCount() {
  commons::MutexLock lock(&mutex_);
  return static_cast<int32_t>(frame_list_.size());
}

int32_t RtmpStreamingBuffer::removeTrailingPFrames() {
  QOVIX_API_TRACE(this, nullptr);
  commons::MutexLock lock(&mutex_);
  return removeExpirePFrames(false);
}

void RtmpStreamingBuffer::removeAllFrames() {
  commons::log(commons::kLogInfo, "%s %s count: %zd", kTag, "RemoveAllFrames",
               static_cast<ssize_t>(frame_list_.size()));
  for (RtmpStreamingFrame& frame : frame_list_) free(frame.data);
  frame_list_.clear();
}

int32_t RtmpStreamingBuffer::removeExpirePFrames(bool with_leading_key_frame) {
  int32_t removed = 0;
  for (auto it = frame_list_.begin(); it != frame_list_.end();) {
    if (!it->isVideo) {
      ++it;
      continue;
    }
    if (it->isKeyFrame) {
      if (with_leading_key_frame && removed == 0) {
        ++it;
        continue;
      }
      break;
    }
    ++removed;
    commons::log(commons::kLogDebug, "%s %s pts: %u cnt: %d", kTag, "RemoveExpirePFrames", it->pts,
                 removed);
    free(it->data);
    it = frame_list_.erase(it);
  }
  return removed;
}

int32_t RtmpStreamingBuffer::removeExpireIFrames() {
  int32_t keys = 0;
  int32_t inter = 0;
  bool have_key = false;
  uint32_t key_pts = 0;
  for (auto it = frame_list_.begin(); it != frame_list_.end();) {
    if (!it->isVideo) {
      ++it;
      continue;
    }
    if (it->isKeyFrame) {
      if (have_key && it->pts != key_pts) break;
      have_key = true;
      key_pts = it->pts;
      ++keys;
    } else {
      ++inter;
    }
    commons::log(commons::kLogDebug, "%s %s pts: %u cnt: %d-%d", kTag, "RemoveExpireIFrames",
                 it->pts, keys, inter);
    free(it->data);
    it = frame_list_.erase(it);
  }
  return keys;
}

void RtmpStreamingBuffer::reset() {
  stopCheckTimer();
  push_counter_ = 0;
  pop_counter_ = 0;
  commons::MutexLock lock(&mutex_);
  removeAllFrames();
  for (RtmpStreamingFrame& frame : reorder_list_) free(frame.data);
  reorder_list_.clear();
  spare_nodes_.clear();
}

int RtmpStreamingBuffer::registerRtmpStreamingBufferObserver(
    IRtmpStreamingBufferObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  if (observer == nullptr) return kRtmpSenderInvalidArgument;
  observers_->addObserver(observer);
  return observers_->size();
}

int RtmpStreamingBuffer::unregisterRtmpStreamingBufferObserver(
    IRtmpStreamingBufferObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  if (observer == nullptr) return kRtmpSenderInvalidArgument;
  return observers_->removeObserver(observer);
}

int RtmpStreamingBuffer::assessSamples(const std::vector<int32_t>& samples) {
  int rises = 0;
  int falls = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    if (samples[i] > samples[i - 1]) {
      ++rises;
    } else if (samples[i] < samples[i - 1] || samples[i] <= 0) {
      ++falls;
    }
  }
  if (rises > 2) return kRtmpStreamingBufferStateGrowing;
  if (falls > 2) return kRtmpStreamingBufferStateShrinking;
  return 0;
}

void RtmpStreamingBuffer::startCheckTimer() {
  if (check_timer_->timer) return;
  sample_list_.clear();
  elapsed_ms_ = 0;
  check_timer_->timer = check_worker_->createTimer(
      [this, life = std::weak_ptr<int>(life_)] {
        if (life.lock()) onCheckTimer();
      },
      kCheckIntervalMs, true);
}

void RtmpStreamingBuffer::stopCheckTimer() {
  timer_running_ = false;
  if (!check_worker_) return;
  // The timer lives on the check worker; it goes there, and once this call
  // returns no tick and no queued start can touch the buffer.
  // (startCheckTimer() clears the samples and the elapsed time.)
  check_worker_->syncCall(QOVIX_FROM_HERE, [timer = check_timer_] {
    timer->timer.reset();
    return 0;
  });
}

void RtmpStreamingBuffer::onCheckTimer() {
  elapsed_ms_ += kCheckIntervalMs;
  const int32_t size = frameCount();
  sample_list_.push_back(size);
  if (commons::shouldLog(commons::kLogVideoMetadata)) {
    commons::log(commons::kLogInfo, "%s sample list bucket: %d frame list size: %d", kTag,
                 static_cast<int>(sample_list_.size()), size);
  }
  if (elapsed_ms_ < kAssessEveryMs) return;
  const int state = assessSamples(sample_list_);
  if (state != 0) {
    commons::log(commons::kLogDebug, "%s streaming buffer state: %d", kTag, state);
    observers_->asyncNotify(QOVIX_FROM_HERE, [state](IRtmpStreamingBufferObserver* observer) {
      observer->onStreamingBufferStateChanged(state);
    });
  }
  elapsed_ms_ = 0;
  sample_list_.clear();
}

}  // namespace rtmp
}  // namespace qovix
