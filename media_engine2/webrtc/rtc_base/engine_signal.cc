#include "media_engine2/webrtc/rtc_base/engine_signal.h"

#include <utility>

namespace rtc {

EngineSlotReceiver::EngineSlotReceiver(const EngineSlotReceiver& other) {
  // Copy first: duplicating adds the signals to our own set.
  const std::set<EngineSignalBase*> signals = other.signals_;
  for (EngineSignalBase* signal : signals) signal->DuplicateReceiver(&other, this);
}

EngineSlotReceiver::~EngineSlotReceiver() { DisconnectAll(); }

void EngineSlotReceiver::DisconnectAll() {
  // A signal may be connected while we walk (from a slot); repeat until empty.
  while (!signals_.empty()) {
    std::set<EngineSignalBase*> signals;
    signals.swap(signals_);
    for (EngineSignalBase* signal : signals) signal->DropReceiver(this);
  }
}

LockingSignalLock::LockingSignalLock() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
}

LockingSignalLock::~LockingSignalLock() { pthread_mutex_destroy(&mutex_); }

}  // namespace rtc
