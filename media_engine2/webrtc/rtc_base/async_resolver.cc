#include "media_engine2/webrtc/rtc_base/async_resolver.h"

namespace rtc {

AsyncResolver::AsyncResolver() = default;

AsyncResolver::~AsyncResolver() { DoneSignal.DisconnectAll(); }

void AsyncResolver::Start(const HostSocketAddress& address) {
  requested_address_ = address;
  SignalThread::Start();
}

void AsyncResolver::OnWorkStart() {
  // Taken only when the work starts: a Start() while it runs must not change
  // what the worker is reading.
  address_ = requested_address_;
}

bool AsyncResolver::GetResolvedAddress(int family, HostSocketAddress* address) const {
  if (error_ != 0 || addresses_.empty()) return false;
  *address = address_;
  for (const IPAddress& ip : addresses_) {
    if (ip.family() == family) {
      address->SetResolvedIP(ip);
      return true;
    }
  }
  return false;
}

int AsyncResolver::GetError() const { return error_; }

void AsyncResolver::Destroy(bool wait) { SignalThread::Destroy(wait); }

void AsyncResolver::DoWork() {
  error_ = ResolveHostname(address_.hostname(), address_.family(), &addresses_);
}

void AsyncResolver::OnWorkDone() { DoneSignal(this); }

}  // namespace rtc
