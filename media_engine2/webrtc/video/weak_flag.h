#ifndef MEDIA_ENGINE2_WEBRTC_VIDEO_WEAK_FLAG_H_
#define MEDIA_ENGINE2_WEBRTC_VIDEO_WEAK_FLAG_H_

// Lets a task posted to the owner's queue find out whether the object that
// posted it still exists. The object keeps a WeakFlagOwner, pairs a
// reference with its own pointer in every task, and invalidates the flag when
// it goes away:
//
//   WeakReference weak = weak_owner_.GetReference();
//   worker_queue_->PostTask([this, weak] {
//     if (!weak.IsValid()) return;  // the stream is gone
//     ...
//   });
//
// Thread: any may copy and drop references (the count is atomic).
// The valid bit is a plain flag: getting references, invalidating and
// testing validity happen on the owner's thread or queue, where the tasks
// run; debug builds check that.

#include <thread>
#include <utility>

#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"

namespace webrtc {

// The shared flag: reference counted, valid until its owner invalidates it.
class WeakFlag final : public rtc::RefCountInterface {
 public:
  // A valid flag bound to the calling thread.
  static rtc::scoped_refptr<WeakFlag> Create();

  void AddRef() const override { counter_.IncRef(); }
  int Release() const override;
  bool HasOneRef() const { return counter_.HasOneRef(); }

  bool IsValid() const;
  void Invalidate();

 private:
  WeakFlag();
  ~WeakFlag() override = default;
  // Debug builds only: the valid bit belongs to the owner's thread.
  bool OnOwnerThread() const { return std::this_thread::get_id() == owner_thread_; }

  mutable rtc::RefCounter counter_;
  const std::thread::id owner_thread_;
  bool valid_ = true;
};

// A counted reference to a flag; empty (and invalid) by default.
class WeakReference {
 public:
  WeakReference() = default;
  explicit WeakReference(rtc::scoped_refptr<const WeakFlag> flag) : flag_(std::move(flag)) {}

  // True while the owner has not invalidated the flag.
  bool IsValid() const { return flag_ != nullptr && flag_->IsValid(); }
  // Whether both refer to the same flag (two empty references do not).
  bool SharesFlagWith(const WeakReference& other) const {
    return flag_ != nullptr && flag_ == other.flag_;
  }

 private:
  rtc::scoped_refptr<const WeakFlag> flag_;
};

// Held by the object that hands out references.
// Thread: its owner's.
class WeakFlagOwner {
 public:
  WeakFlagOwner() = default;
  // Invalidates every outstanding reference.
  ~WeakFlagOwner() { Invalidate(); }
  WeakFlagOwner(const WeakFlagOwner&) = delete;
  WeakFlagOwner& operator=(const WeakFlagOwner&) = delete;

  // A reference to the current flag. A new flag is made when there is none
  // or nobody but the owner still holds the old one.
  WeakReference GetReference();
  // Every outstanding reference becomes invalid; the next GetReference makes
  // a new flag.
  void Invalidate();
  // Whether references other than the owner's own are outstanding.
  bool HasReferences() const { return flag_ != nullptr && !flag_->HasOneRef(); }

 private:
  rtc::scoped_refptr<WeakFlag> flag_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_VIDEO_WEAK_FLAG_H_
