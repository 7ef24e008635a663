#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_PHYSICAL_SOCKET_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_PHYSICAL_SOCKET_H_

#include <sys/socket.h>

#include <atomic>
#include <cstdint>

#include "media_engine2/webrtc/rtc_base/engine_signal.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/physical_socket_server.h"
#include "media_engine2/webrtc/rtc_base/socket.h"

namespace rtc {

class AsyncResolver;
class ResolverInterface;

// A socket over an OS descriptor. Blocking as made by CreateSocket();
// DispatchedSocket below is the non-blocking kind.
// Thread: its socket server's; GetError() and Send() may also be called from
// other threads.
class PhysicalSocket : public Socket, public EngineSlotReceiver {
 public:
  // Takes `descriptor` when given (an accepted connection).
  explicit PhysicalSocket(PhysicalSocketServer* ss, int descriptor = -1);
  ~PhysicalSocket() override;

  // Makes a new descriptor, closing any old one.
  virtual bool Create(int family, int type);

  HostSocketAddress GetLocalAddress() const override;
  HostSocketAddress GetRemoteAddress() const override;
  int Bind(const HostSocketAddress& address) override;
  int Connect(const HostSocketAddress& address) override;
  int Send(const void* data, size_t length) override;
  int SendTo(const void* data, size_t length, const HostSocketAddress& address) override;
  int Recv(void* buffer, size_t length, int64_t* timestamp) override;
  int RecvFrom(void* buffer, size_t length, HostSocketAddress* address,
               int64_t* timestamp) override;
  int Listen(int backlog) override;
  Socket* Accept(HostSocketAddress* address) override;
  int Close() override;
  int GetError() const override;
  void SetError(int error) override;
  SocketState GetState() const override;
  int GetOption(SocketOption option, int* value) override;
  int SetOption(SocketOption option, int value) override;

  int descriptor() const { return s_; }

 protected:
  virtual int DoAccept(int descriptor, sockaddr* address, socklen_t* length);
  virtual int DoSend(int descriptor, const char* data, int length, int flags);
  virtual int DoSendTo(int descriptor, const char* data, int length, int flags,
                       const sockaddr* address, socklen_t address_length);

  // The events this socket wants reported (DispatcherEvent bits).
  virtual void SetEnabledEvents(uint8_t events);
  virtual void EnableEvents(uint8_t events);
  virtual void DisableEvents(uint8_t events);
  uint8_t enabled_events() const { return enabled_events_.load(std::memory_order_acquire); }

  int DoConnect(const HostSocketAddress& address);
  void OnResolveResult(ResolverInterface* resolver);
  void SetState(SocketState state) { state_.store(state, std::memory_order_release); }

  PhysicalSocketServer* const ss_;
  int s_;
  bool udp_ = false;
  std::atomic<uint8_t> enabled_events_{0};

 private:
  mutable Mutex crit_;
  int error_ = 0;
  std::atomic<SocketState> state_;
  AsyncResolver* resolver_ = nullptr;
};

// A non-blocking socket served by a PhysicalSocketServer: readiness arrives
// as the socket's signals on the thread that runs the server's Wait().
class DispatchedSocket : public Dispatcher, public PhysicalSocket {
 public:
  explicit DispatchedSocket(PhysicalSocketServer* ss);
  // Over an accepted descriptor; Initialize() registers it.
  DispatchedSocket(int descriptor, PhysicalSocketServer* ss);
  ~DispatchedSocket() override;

  bool Initialize();
  virtual bool Create(int type);
  bool Create(int family, int type) override;
  int Close() override;

  uint32_t GetRequestedEvents() override;
  void OnPreEvent(uint32_t events) override;
  void OnEvent(uint32_t events, int error) override;
  int GetDescriptor() override;
  bool IsDescriptorClosed() override;

 protected:
  void SetEnabledEvents(uint8_t events) override;
  void EnableEvents(uint8_t events) override;
  void DisableEvents(uint8_t events) override;

 private:
  void MaybeUpdateDispatcher(uint8_t old_events);

  // The enabled events when OnEvent() began, -1 outside it: changes made
  // while events are delivered are sent to the server once, at the end.
  std::atomic<int> saved_enabled_events_{-1};
  // A stream's close has been reported: nothing more is armed until Close().
  std::atomic<bool> close_reported_{false};
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_PHYSICAL_SOCKET_H_
