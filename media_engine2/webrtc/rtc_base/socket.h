#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_SOCKET_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_SOCKET_H_

#include <cstddef>
#include <cstdint>

#include "media_engine2/webrtc/rtc_base/engine_signal.h"
#include "media_engine2/webrtc/rtc_base/socket_address.h"

namespace rtc {

enum SocketState { kSocketClosed = 0, kSocketConnecting = 1, kSocketConnected = 2 };

// Socket options; values not listed here are refused.
enum SocketOption {
  OPT_DONT_FRAGMENT = 0,  // IP_MTU_DISCOVER, value passed unchanged
  OPT_RECV_BUF = 1,       // SO_RCVBUF
  OPT_SEND_BUF = 2,       // SO_SNDBUF
  OPT_NODELAY = 3,        // TCP_NODELAY
  OPT_DSCP = 5,           // not supported
};

// A socket of the media engine. Results follow the OS conventions: 0 or a
// byte count on success, -1 on failure with the error number in GetError().
// A non-blocking socket reports readiness through its four signals; each
// event is reported once and re-armed by the matching call (Recv/RecvFrom
// for read, a short or blocked Send for write, Accept for accept). A socket
// is not destroyed from inside its own signal handlers; a handler that is
// done with it hands it to its thread's Dispose().
class Socket {
 public:
  virtual ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  virtual HostSocketAddress GetLocalAddress() const = 0;
  virtual HostSocketAddress GetRemoteAddress() const = 0;
  virtual int Bind(const HostSocketAddress& address) = 0;
  // An address given by host name only is resolved in the background first.
  virtual int Connect(const HostSocketAddress& address) = 0;
  virtual int Send(const void* data, size_t length) = 0;
  virtual int SendTo(const void* data, size_t length, const HostSocketAddress& address) = 0;
  // `timestamp` (may be null) receives the kernel's receive time in µs, or -1.
  virtual int Recv(void* buffer, size_t length, int64_t* timestamp) = 0;
  // `address` (may be null) receives the sender; it is left nil when the
  // kernel gave no usable address.
  virtual int RecvFrom(void* buffer, size_t length, HostSocketAddress* address,
                       int64_t* timestamp) = 0;
  virtual int Listen(int backlog) = 0;
  // The accepted socket, owned by the caller, or null.
  virtual Socket* Accept(HostSocketAddress* address) = 0;
  virtual int Close() = 0;
  virtual int GetError() const = 0;
  virtual void SetError(int error) = 0;
  virtual SocketState GetState() const = 0;
  virtual int GetOption(SocketOption option, int* value) = 0;
  virtual int SetOption(SocketOption option, int value) = 0;

  // Read and write may be connected from other threads; connect and close
  // are used on the socket server's thread only.
  LockingEngineSignal<Socket*> SignalReadEvent;
  LockingEngineSignal<Socket*> SignalWriteEvent;
  EngineSignal<Socket*> SignalConnectEvent;
  EngineSignal<Socket*, int> SignalCloseEvent;

 protected:
  Socket() = default;
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_SOCKET_H_
