#include "media_engine2/qovix/modules/video_capture/device_info_impl.h"

#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace videocapturemodule {
namespace {

constexpr int32_t kFrameRateToleranceStep = 3;
constexpr int32_t kMaxFrameRateTolerance = 198;

std::string Describe(const CaptureCapability& c) {
  return std::to_string(c.width) + "x" + std::to_string(c.height) + "@" +
         std::to_string(c.max_fps) +
         "fps, color format: " + std::to_string(static_cast<int>(c.video_type));
}

}  // namespace

DeviceInfoImpl::DeviceInfoImpl() : lock_(RwLock::Create()) { RTC_CHECK(lock_); }

DeviceInfoImpl::~DeviceInfoImpl() { WriteLockScoped lock(lock_.get()); }

bool DeviceInfoImpl::IsLastUsed(const char* unique_id) const {
  return has_last_used_id_ && strlen(unique_id) == last_used_id_.size() &&
         strncasecmp(unique_id, last_used_id_.c_str(), last_used_id_.size()) == 0;
}

int32_t DeviceInfoImpl::EnsureListFor(const char* unique_id) {
  if (IsLastUsed(unique_id)) return static_cast<int32_t>(capabilities_.size());
  lock_->UnlockShared();
  int32_t result;
  {
    WriteLockScoped write(lock_.get());
    result = BuildCapabilityList(unique_id);
    if (result >= 0) {
      last_used_id_ = unique_id;
      has_last_used_id_ = true;
    }
  }
  lock_->LockShared();
  return result;
}

int32_t DeviceInfoImpl::CapabilityCount(const char* unique_id) {
  if (unique_id == nullptr) return -1;
  {
    ReadLockScoped read(lock_.get());
    if (IsLastUsed(unique_id)) return static_cast<int32_t>(capabilities_.size());
  }
  WriteLockScoped write(lock_.get());
  const int32_t result = BuildCapabilityList(unique_id);
  if (result >= 0) {
    last_used_id_ = unique_id;
    has_last_used_id_ = true;
  }
  return result;
}

int32_t DeviceInfoImpl::CapabilityAt(const char* unique_id, uint32_t index,
                                     CaptureCapability* capability) {
  if (unique_id == nullptr || capability == nullptr) return -1;
  ReadLockScoped read(lock_.get());
  if (EnsureListFor(unique_id) == -1) return -1;
  if (index >= capabilities_.size()) {
    RTC_LOG(LS_ERROR) << "Invalid deviceCapabilityNumber " << index << ">= number of capabilities ("
                      << capabilities_.size() << ").";
    return -1;
  }
  *capability = capabilities_[index];
  return 0;
}

int32_t DeviceInfoImpl::QueryUnsupported(const char* /*unique_id*/, int32_t* value) {
  if (value != nullptr) *value = 0;
  return -1;
}

int32_t DeviceInfoImpl::FindBestMatchingCapability(const char* unique_id,
                                                   const CaptureCapability& requested,
                                                   CaptureCapability* resulting) {
  RTC_LOG(LS_INFO) << "requested format: " << Describe(requested);
  if (unique_id == nullptr || resulting == nullptr) return -1;
  ReadLockScoped read(lock_.get());
  if (EnsureListFor(unique_id) == -1) return -1;
  const int32_t index = SelectCapabilityIndex(capabilities_, requested);
  if (index >= 0 && static_cast<size_t>(index) < capabilities_.size()) {
    RTC_LOG(LS_INFO) << "found the best matching cap with index:" << index;
    *resulting = capabilities_[index];
    RTC_LOG(LS_INFO) << "Best camera format: " << Describe(*resulting);
  } else {
    RTC_LOG(LS_ERROR) << "not found the best matching cap with index:" << index;
  }
  return index;
}

int32_t DeviceInfoImpl::SelectCapabilityIndex(const std::vector<CaptureCapability>& caps,
                                              const CaptureCapability& requested) {
  if (requested.width <= 0 || requested.height <= 0) return -1;
  if (caps.empty()) {
    RTC_LOG(LS_ERROR) << "not found any matching format";
    return -1;
  }
  const int32_t r = ClosestResolutionIndex(caps, requested.width, requested.height);
  std::vector<CaptureCapability> same_size;
  for (const CaptureCapability& c : caps) {
    if (c.width == caps[r].width && c.height == caps[r].height) same_size.push_back(c);
  }
  for (int32_t t = kFrameRateToleranceStep; t <= kMaxFrameRateTolerance;
       t += kFrameRateToleranceStep) {
    std::vector<CaptureCapability> window = same_size;
    if (KeepFrameRateWindow(&window, requested.max_fps, t) == 0) continue;
    RTC_LOG(LS_VERBOSE) << "Best camera format: " << Describe(window[0]);
    for (size_t i = 0; i < caps.size(); ++i) {
      if (caps[i] == window[0]) return static_cast<int32_t>(i);
    }
  }
  RTC_LOG(LS_ERROR) << "not found the best matching cap";
  return -1;
}

int32_t DeviceInfoImpl::ClosestResolutionIndex(const std::vector<CaptureCapability>& caps,
                                               int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return -1;
  const int64_t long_side = std::max(width, height);
  const int64_t short_side = std::min(width, height);
  if (caps.empty()) return 0;
  for (size_t i = 0; i < caps.size(); ++i) {
    if (caps[i].width == long_side && caps[i].height == short_side) return static_cast<int32_t>(i);
  }
  const int64_t area = long_side * short_side;
  int32_t best_covering = -1;
  int64_t best_covering_diff = 0;
  int32_t best_any = -1;
  int64_t best_any_diff = 0;
  for (size_t i = 0; i < caps.size(); ++i) {
    const int64_t diff = std::llabs(static_cast<int64_t>(caps[i].width) * caps[i].height - area);
    if (best_any < 0 || diff < best_any_diff) {
      best_any = static_cast<int32_t>(i);
      best_any_diff = diff;
    }
    const bool covers = caps[i].height >= short_side && caps[i].width >= long_side;
    if (covers && (best_covering < 0 || diff < best_covering_diff)) {
      best_covering = static_cast<int32_t>(i);
      best_covering_diff = diff;
    }
  }
  return best_covering >= 0 ? best_covering : best_any;
}

size_t DeviceInfoImpl::KeepFrameRateWindow(std::vector<CaptureCapability>* caps, int32_t fps,
                                           int32_t tolerance) {
  const int32_t low = std::max(fps - tolerance, 0);
  const int32_t high = fps + tolerance;
  std::vector<CaptureCapability> kept;
  for (const CaptureCapability& c : *caps) {
    if (c.max_fps > low && c.max_fps <= high) kept.push_back(c);
  }
  caps->swap(kept);
  return caps->size();
}

}  // namespace videocapturemodule
}  // namespace webrtc
