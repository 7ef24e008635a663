#include "media_engine2/webrtc/rtc_base/signal_thread.h"

#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/location.h"

namespace rtc {

SignalThread::SignalWorker::SignalWorker(SignalThread* parent)
    : Thread(std::unique_ptr<SocketServer>(new EventSocketServer()), /*init_queue=*/false),
      parent_(parent) {
  SetName("SignalThread", parent);
  DoInit();
}

SignalThread::SignalWorker::~SignalWorker() {
  Stop();
  DoDestroy();
}

void SignalThread::SignalWorker::Run() { parent_->Run(); }

SignalThread::EnterExit::EnterExit(SignalThread* thread) : thread_(thread) {
  thread_->cs_.Lock();
  ++thread_->refcount_;
}

SignalThread::EnterExit::~EnterExit() {
  const bool last = --thread_->refcount_ == 0;
  thread_->cs_.Unlock();
  if (last) delete thread_;
}

SignalThread::SignalThread()
    : main_(ThreadManager::Instance()->CurrentThreadOrWrap()), worker_(this) {
  RTC_DCHECK(main_ != nullptr) << "a SignalThread is made on a Thread";
  if (main_ != nullptr) {
    main_->SignalQueueDestroyed.Connect(this, &SignalThread::OnMainThreadDestroyed);
  }
}

SignalThread::~SignalThread() { RTC_DCHECK(refcount_ == 0); }

void SignalThread::Start() {
  EnterExit guard(this);
  if (state_ == kInit || state_ == kComplete) {
    state_ = kRunning;
    OnWorkStart();
    worker_.Start();
  }
}

void SignalThread::Destroy(bool wait) {
  EnterExit guard(this);
  if (state_ == kInit || state_ == kComplete) {
    --refcount_;
  } else if (state_ == kRunning) {
    state_ = kStopping;
    worker_.Quit();
    OnWorkStop();
    // Without a main thread no completion step will let go of the object.
    if (wait || main_ == nullptr) {
      // The worker's last step takes the lock.
      cs_.Unlock();
      worker_.Stop();
      cs_.Lock();
      --refcount_;
    }
  }
}

void SignalThread::Run() {
  DoWork();
  EnterExit guard(this);
  if (main_ != nullptr) main_->Post(RTC_FROM_HERE, this, 0);
}

void SignalThread::OnMessage(Message* msg) {
  EnterExit guard(this);
  if (msg->message_id != 0) return;
  OnWorkDone();
  bool drop_reference = false;
  if (state_ == kRunning) {
    state_ = kComplete;
  } else {
    // The owner let go while the work ran.
    drop_reference = true;
  }
  if (state_ != kStopping) {
    worker_.Stop();
    WorkDoneSignal(this);
  }
  if (drop_reference) --refcount_;
}

void SignalThread::OnMainThreadDestroyed() {
  EnterExit guard(this);
  main_ = nullptr;
  if (state_ == kStopping) {
    // The owner has let go and the completion step will never come: wait
    // for the work here and drop the owner's reference, or nobody would.
    cs_.Unlock();
    worker_.Stop();
    cs_.Lock();
    --refcount_;
  }
}

}  // namespace rtc
