#include "media_engine2/webrtc/video/weak_flag.h"

#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {

WeakFlag::WeakFlag() : owner_thread_(std::this_thread::get_id()) {}

rtc::scoped_refptr<WeakFlag> WeakFlag::Create() {
  return rtc::scoped_refptr<WeakFlag>(new WeakFlag());
}

int WeakFlag::Release() const {
  if (counter_.DecRef()) {
    delete this;
    return 0;
  }
  return 1;
}

bool WeakFlag::IsValid() const {
  RTC_DCHECK(OnOwnerThread()) << "weak reference tested off its owner's thread";
  return valid_;
}

void WeakFlag::Invalidate() {
  RTC_DCHECK(OnOwnerThread()) << "weak flag invalidated off its owner's thread";
  valid_ = false;
}

WeakReference WeakFlagOwner::GetReference() {
  if (flag_ == nullptr || flag_->HasOneRef()) flag_ = WeakFlag::Create();
  return WeakReference(flag_);
}

void WeakFlagOwner::Invalidate() {
  if (flag_ == nullptr) return;
  flag_->Invalidate();
  flag_ = nullptr;
}

}  // namespace webrtc
