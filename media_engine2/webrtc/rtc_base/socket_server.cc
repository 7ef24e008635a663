#include "media_engine2/webrtc/rtc_base/socket_server.h"

#include <sched.h>

#include <algorithm>
#include <chrono>

namespace rtc {

EventSocketServer::EventSocketServer()
    : event_(/*manual_reset=*/false, /*initially_signaled=*/false) {}

EventSocketServer::~EventSocketServer() = default;

Socket* EventSocketServer::CreateSocket(int /*family*/, int /*type*/) { return nullptr; }

Socket* EventSocketServer::CreateAsyncSocket(int /*family*/, int /*type*/) { return nullptr; }

namespace {

// Whether the process may run on more than one processor, where a spin can
// see another thread's work end.
bool SpinningCanPay() {
  static const bool kPays = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 1;
  }();
  return kPays;
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

bool EventSocketServer::SpinForWakeUp() {
  if (event_.IsSet()) return true;
  if (!SpinningCanPay()) return false;
  if (spin_score_ == 0 && ++waits_without_spin_ % kProbeEvery != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicros);
  bool set = false;
  while (!set) {
    for (int i = 0; i < 32 && !set; ++i) {
      CpuRelax();
      set = event_.IsSet();
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  // Up by one when it paid, down by two when it did not: spinning stays on
  // while at least two spins in three end in time.
  spin_score_ = set ? std::min(kMaxSpinScore, spin_score_ + 1) : std::max(0, spin_score_ - 2);
  return set;
}

bool EventSocketServer::Wait(int cms, bool /*process_io*/) {
  if (cms != 0) SpinForWakeUp();
  event_.Wait(cms == kForever ? Event::kForever : cms);
  return true;
}

void EventSocketServer::WakeUp() { event_.Set(); }

}  // namespace rtc
