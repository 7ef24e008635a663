#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_SOCKET_SERVER_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_SOCKET_SERVER_H_

#include <cstdint>

#include "media_engine2/webrtc/rtc_base/event.h"

namespace rtc {

class IPAddress;
class MessageQueue;
class Socket;

// Binds a socket to the network that carries an IP address (optional; set on
// a socket server by its owner). Implemented by the platform layer where the
// platform can bind (Android's network monitor over Java); this build's
// platform has none, so sockets use the default route.
class NetworkBinderInterface {
 public:
  static constexpr int kNotImplemented = -2;
  virtual ~NetworkBinderInterface() = default;
  // 0 on success, kNotImplemented when the platform cannot, other values on
  // failure.
  virtual int BindSocketToNetwork(int descriptor, const IPAddress& address) = 0;
};

// What a message queue sleeps on: the queue calls Wait() with the time to its
// next message, other threads call WakeUp() after posting.
class SocketServer {
 public:
  static constexpr int kForever = -1;

  SocketServer() = default;
  virtual ~SocketServer() = default;
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  // A blocking socket, owned by the caller; null when none can be made.
  virtual Socket* CreateSocket(int family, int type) = 0;
  // A non-blocking socket served by this server, owned by the caller; null
  // when none can be made.
  virtual Socket* CreateAsyncSocket(int family, int type) = 0;
  virtual void SetMessageQueue(MessageQueue* /*queue*/) {}
  // Sleeps up to `cms` ms (kForever: no limit) or until WakeUp(); with
  // `process_io` also serves the sockets. False when the wait itself failed.
  // Called by the owning thread only.
  virtual bool Wait(int cms, bool process_io) = 0;
  // Ends the current or the next Wait(). Any thread.
  virtual void WakeUp() = 0;

  NetworkBinderInterface* network_binder() const { return network_binder_; }
  void set_network_binder(NetworkBinderInterface* binder) { network_binder_ = binder; }

 private:
  NetworkBinderInterface* network_binder_ = nullptr;
};

// The socket server of threads that own no sockets: it sleeps on an event.
//
// Before it sleeps, a wait watches the event for a few microseconds: a
// thread that is handed work again at once (the next of a run of posts, the
// answer to a call it just made) then costs neither side a system call, as
// a WakeUp() of a thread that is not asleep is a single atomic step. Spins
// that end in vain (an idle thread, or a machine too busy to run the thread
// that would wake us) lower a score; at 0 the waits sleep at once, but for
// an occasional probe.
class EventSocketServer : public SocketServer {
 public:
  EventSocketServer();
  ~EventSocketServer() override;

  Socket* CreateSocket(int family, int type) override;
  Socket* CreateAsyncSocket(int family, int type) override;
  bool Wait(int cms, bool process_io) override;
  void WakeUp() override;

  static constexpr int kSpinMicros = 10;
  static constexpr int kMaxSpinScore = 8;
  static constexpr int kProbeEvery = 16;

 private:
  // Whether the event was set within the spin (or was already).
  bool SpinForWakeUp();

  Event event_;
  // Touched only by the owning thread, in its waits.
  int spin_score_ = kMaxSpinScore;
  unsigned waits_without_spin_ = 0;
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_SOCKET_SERVER_H_
