#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_SIGNAL_THREAD_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_SIGNAL_THREAD_H_

#include "media_engine2/webrtc/rtc_base/engine_signal.h"
#include "media_engine2/webrtc/rtc_base/message_queue.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/thread.h"

namespace rtc {

// Runs one piece of blocking work (DoWork) on a worker thread of its own and
// reports completion on the thread that made the object (its main thread),
// which must be a Thread (the process's main thread is wrapped on demand).
//
// The owner never deletes the object: it calls Destroy(). While the work
// runs the object stays alive and goes away once the work is done; with
// Destroy(true) the call waits for the work to end.
//
// Thread: the main thread runs Start, Destroy and the notifications; its
// worker runs DoWork.
class SignalThread : public EngineSlotReceiver, public MessageHandler {
 public:
  SignalThread();
  SignalThread(const SignalThread&) = delete;
  SignalThread& operator=(const SignalThread&) = delete;

  // Starts the work when idle or complete; otherwise does nothing.
  void Start();
  // Gives up the owner's reference (see above).
  void Destroy(bool wait);

  // Emitted on the main thread when the work is done, unless the owner
  // called Destroy() meanwhile.
  EngineSignal<SignalThread*> WorkDoneSignal;

 protected:
  ~SignalThread() override;

  virtual void OnWorkStart() {}
  virtual void DoWork() = 0;
  // The owner called Destroy() while the work was running.
  virtual void OnWorkStop() {}
  // On the main thread, when the work is done (also after Destroy()).
  virtual void OnWorkDone() {}
  void OnMessage(Message* msg) override;

 private:
  enum State { kInit = 0, kRunning = 1, kComplete = 3, kStopping = 4 };

  // The worker thread: it runs the work once rather than a message loop.
  class SignalWorker : public Thread {
   public:
    explicit SignalWorker(SignalThread* parent);
    ~SignalWorker() override;
    void Run() override;
    bool IsProcessingMessages() override { return false; }

   private:
    SignalThread* const parent_;
  };

  // Holds the lock and a reference for the length of a call; the object is
  // deleted when the last reference goes.
  class EnterExit {
   public:
    explicit EnterExit(SignalThread* thread);
    ~EnterExit();
    EnterExit(const EnterExit&) = delete;
    EnterExit& operator=(const EnterExit&) = delete;

   private:
    SignalThread* const thread_;
  };

  // On the worker thread.
  void Run();
  void OnMainThreadDestroyed();

  Thread* main_;
  Mutex cs_;
  State state_ = kInit;
  int refcount_ = 1;
  // Declared last: it is stopped and joined before anything else goes.
  SignalWorker worker_;
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_SIGNAL_THREAD_H_
