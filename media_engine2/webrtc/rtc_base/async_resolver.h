#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_ASYNC_RESOLVER_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_ASYNC_RESOLVER_H_

#include <vector>

#include "media_engine2/webrtc/rtc_base/engine_signal.h"
#include "media_engine2/webrtc/rtc_base/ip_address.h"
#include "media_engine2/webrtc/rtc_base/signal_thread.h"
#include "media_engine2/webrtc/rtc_base/socket_address.h"

namespace rtc {

// Resolves a host name in the background and tells its listener.
class ResolverInterface {
 public:
  virtual void Start(const HostSocketAddress& address) = 0;
  // The address given to Start() with the first resolved IP of `family`.
  // False when resolution failed or found no IP of that family.
  virtual bool GetResolvedAddress(int family, HostSocketAddress* address) const = 0;
  // 0 on success, the resolver's error otherwise (-1 before the work ran).
  virtual int GetError() const = 0;
  // Ends the owner's use; the object deletes itself (see SignalThread).
  virtual void Destroy(bool wait) = 0;

  // Emitted on the starting thread when the resolution is done.
  EngineSignal<ResolverInterface*> DoneSignal;

 protected:
  virtual ~ResolverInterface() = default;
};

// Runs the system resolver on a SignalThread worker.
// Thread: the rtc::Thread that makes it uses it; results are read there after
// DoneSignal.
class AsyncResolver : public SignalThread, public ResolverInterface {
 public:
  AsyncResolver();

  void Start(const HostSocketAddress& address) override;
  bool GetResolvedAddress(int family, HostSocketAddress* address) const override;
  int GetError() const override;
  void Destroy(bool wait) override;

  const std::vector<IPAddress>& addresses() const { return addresses_; }

 protected:
  ~AsyncResolver() override;
  void OnWorkStart() override;
  void DoWork() override;
  void OnWorkDone() override;

 private:
  // Given to Start(); used by the main thread only.
  HostSocketAddress requested_address_;
  // What the running or finished work resolves.
  HostSocketAddress address_;
  std::vector<IPAddress> addresses_;
  int error_ = -1;
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_ASYNC_RESOLVER_H_
