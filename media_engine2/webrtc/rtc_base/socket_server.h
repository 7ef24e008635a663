#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_SOCKET_SERVER_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_SOCKET_SERVER_H_

#include <cstdint>

#include "media_engine2/webrtc/rtc_base/event.h"

namespace rtc {

class IPAddress;
class MessageQueue;
class Socket;

// Binds a socket to the network that carries an IP address (optional; set on
// a socket server by its owner).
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
class EventSocketServer : public SocketServer {
 public:
  EventSocketServer();
  ~EventSocketServer() override;

  Socket* CreateSocket(int family, int type) override;
  Socket* CreateAsyncSocket(int family, int type) override;
  bool Wait(int cms, bool process_io) override;
  void WakeUp() override;

 private:
  Event event_;
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_SOCKET_SERVER_H_
