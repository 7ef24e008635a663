#include "media_engine2/webrtc/rtc_base/physical_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "media_engine2/webrtc/rtc_base/async_resolver.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace rtc {

namespace {

bool IsBlockingError(int error) {
  return error == EWOULDBLOCK || error == EAGAIN || error == EINPROGRESS;
}

// The kernel's receive time of the last packet read, in µs; -1 when unknown.
int64_t ReceiveTimestamp(int descriptor) {
  timeval stamp;
  if (ioctl(descriptor, SIOCGSTAMP, &stamp) != 0) return -1;
  return static_cast<int64_t>(stamp.tv_sec) * 1000000 + stamp.tv_usec;
}

// Lengths beyond what the int results can carry are cut.
int ClampLength(size_t length) { return static_cast<int>(length > INT_MAX ? INT_MAX : length); }

uint32_t EpollInterestOf(uint8_t events) {
  uint32_t interest = 0;
  if (events & (DE_READ | DE_ACCEPT)) interest |= 1;
  if (events & (DE_WRITE | DE_CONNECT)) interest |= 2;
  return interest;
}

bool TranslateOption(SocketOption option, int* level, int* name) {
  switch (option) {
    case OPT_DONT_FRAGMENT:
      *level = IPPROTO_IP;
      *name = IP_MTU_DISCOVER;
      return true;
    case OPT_RECV_BUF:
      *level = SOL_SOCKET;
      *name = SO_RCVBUF;
      return true;
    case OPT_SEND_BUF:
      *level = SOL_SOCKET;
      *name = SO_SNDBUF;
      return true;
    case OPT_NODELAY:
      *level = IPPROTO_TCP;
      *name = TCP_NODELAY;
      return true;
    case OPT_DSCP:
      RTC_LOG(LS_WARNING) << "Socket::OPT_DSCP not supported.";
      return false;
  }
  return false;
}

}  // namespace

Socket::~Socket() = default;

PhysicalSocket::PhysicalSocket(PhysicalSocketServer* ss, int descriptor)
    : ss_(ss), s_(descriptor), state_(descriptor != -1 ? kSocketConnected : kSocketClosed) {
  if (s_ != -1) {
    SetEnabledEvents(DE_READ | DE_WRITE);
    int type = SOCK_STREAM;
    socklen_t length = sizeof(type);
    if (getsockopt(s_, SOL_SOCKET, SO_TYPE, &type, &length) == 0) udp_ = type == SOCK_DGRAM;
  }
}

PhysicalSocket::~PhysicalSocket() { Close(); }

bool PhysicalSocket::Create(int family, int type) {
  Close();
  s_ = ::socket(family, type, 0);
  udp_ = type == SOCK_DGRAM;
  SetError(errno);
  if (udp_) SetEnabledEvents(DE_READ | DE_WRITE);
  return s_ != -1;
}

HostSocketAddress PhysicalSocket::GetLocalAddress() const {
  sockaddr_storage storage = {};
  socklen_t length = sizeof(storage);
  HostSocketAddress address;
  if (getsockname(s_, reinterpret_cast<sockaddr*>(&storage), &length) != 0 ||
      !FromSockAddr(storage, length, &address)) {
    RTC_LOG(LS_WARNING) << "GetLocalAddress: unable to get local addr, socket=" << s_;
    return HostSocketAddress();
  }
  return address;
}

HostSocketAddress PhysicalSocket::GetRemoteAddress() const {
  sockaddr_storage storage = {};
  socklen_t length = sizeof(storage);
  HostSocketAddress address;
  if (getpeername(s_, reinterpret_cast<sockaddr*>(&storage), &length) != 0 ||
      !FromSockAddr(storage, length, &address)) {
    RTC_LOG(LS_WARNING) << "GetRemoteAddress: unable to get remote addr, socket=" << s_;
    return HostSocketAddress();
  }
  return address;
}

int PhysicalSocket::Bind(const HostSocketAddress& address) {
  HostSocketAddress bind_address = address;
  NetworkBinderInterface* binder = ss_->network_binder();
  if (binder != nullptr && !address.IsAnyIP()) {
    const int result = binder->BindSocketToNetwork(s_, address.ipaddr());
    if (result == 0) {
      // Bound to the network: the socket itself takes the any-IP.
      bind_address.SetIP(anyAddressOf(address.family()));
    } else if (result == NetworkBinderInterface::kNotImplemented) {
      RTC_LOG(LS_INFO) << "Can't bind socket to network because network binding is not "
                          "implemented for this OS.";
    } else if (address.IsLoopbackIP()) {
      RTC_LOG(LS_VERBOSE) << "Binding socket to loopback address " << address.ipaddr().toText()
                          << " failed; result: " << result;
    } else {
      RTC_LOG(LS_WARNING) << "Binding socket to network address " << address.ipaddr().toText()
                          << " failed; result: " << result;
      return -1;
    }
  }
  sockaddr_storage storage;
  const socklen_t length = bind_address.ToSockAddrStorage(&storage);
  const int result = ::bind(s_, reinterpret_cast<const sockaddr*>(&storage), length);
  SetError(errno);
  return result;
}

int PhysicalSocket::Connect(const HostSocketAddress& address) {
  if (GetState() != kSocketClosed) {
    SetError(EALREADY);
    return -1;
  }
  if (address.IsUnresolvedIP()) {
    RTC_LOG(LS_VERBOSE) << "Resolving addr in PhysicalSocket::Connect";
    resolver_ = new AsyncResolver();
    resolver_->DoneSignal.Connect(this, &PhysicalSocket::OnResolveResult);
    resolver_->Start(address);
    SetState(kSocketConnecting);
    return 0;
  }
  return DoConnect(address);
}

int PhysicalSocket::DoConnect(const HostSocketAddress& address) {
  if (s_ == -1 && !Create(address.family(), SOCK_STREAM)) return -1;
  sockaddr_storage storage;
  const socklen_t length = address.ToSockAddrStorage(&storage);
  const int result = ::connect(s_, reinterpret_cast<const sockaddr*>(&storage), length);
  const int error = errno;
  SetError(error);
  uint8_t events = DE_READ | DE_WRITE;
  if (result == 0) {
    SetState(kSocketConnected);
  } else if (IsBlockingError(error)) {
    SetState(kSocketConnecting);
    events |= DE_CONNECT;
  } else {
    return -1;
  }
  EnableEvents(events);
  return 0;
}

void PhysicalSocket::OnResolveResult(ResolverInterface* resolver) {
  if (resolver != resolver_) return;
  int error = resolver_->GetError();
  if (error == 0) {
    HostSocketAddress address;
    resolver_->GetResolvedAddress(AF_INET, &address);
    error = DoConnect(address);
  }
  if (error != 0) {
    Close();
    SetError(error);
    SignalCloseEvent(this, error);
  }
}

int PhysicalSocket::Send(const void* data, size_t length) {
  // MSG_NOSIGNAL: a send on a stream the peer has reset fails with EPIPE
  // instead of raising SIGPIPE, which would end the process.
  const int sent = DoSend(s_, static_cast<const char*>(data), ClampLength(length), MSG_NOSIGNAL);
  const int error = errno;
  SetError(error);
  if ((sent > 0 && static_cast<size_t>(sent) < length) || (sent < 0 && IsBlockingError(error))) {
    EnableEvents(DE_WRITE);
  }
  return sent;
}

int PhysicalSocket::SendTo(const void* data, size_t length, const HostSocketAddress& address) {
  sockaddr_storage storage;
  const socklen_t address_length = address.ToSockAddrStorage(&storage);
  const int sent = DoSendTo(s_, static_cast<const char*>(data), ClampLength(length), MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&storage), address_length);
  const int error = errno;
  SetError(error);
  if ((sent > 0 && static_cast<size_t>(sent) < length) || (sent < 0 && IsBlockingError(error))) {
    EnableEvents(DE_WRITE);
  }
  return sent;
}

int PhysicalSocket::Recv(void* buffer, size_t length, int64_t* timestamp) {
  const int received = static_cast<int>(::recv(s_, buffer, ClampLength(length), 0));
  // Kept before anything else can change errno.
  const int error = errno;
  if (received == 0 && length != 0) {
    // The peer shut the stream down in order. Report a would-block now and
    // leave the socket readable, so that the close event follows.
    RTC_LOG(LS_WARNING) << "EOF from socket; deferring close event";
    EnableEvents(DE_READ);
    SetError(EWOULDBLOCK);
    return -1;
  }
  if (timestamp != nullptr) *timestamp = received >= 0 ? ReceiveTimestamp(s_) : -1;
  SetError(error);
  const bool success = received >= 0 || IsBlockingError(error);
  if (udp_ || success) EnableEvents(DE_READ);
  if (!success)
    RTC_LOG(LS_VERBOSE) << "Recv"
                        << ": "
                        << "Error = " << error;
  return received;
}

int PhysicalSocket::RecvFrom(void* buffer, size_t length, HostSocketAddress* address,
                             int64_t* timestamp) {
  sockaddr_storage storage;
  memset(&storage, 0, sizeof(storage));
  socklen_t address_length = sizeof(storage);
  const int received = static_cast<int>(::recvfrom(
      s_, buffer, ClampLength(length), 0, reinterpret_cast<sockaddr*>(&storage), &address_length));
  const int error = errno;
  if (timestamp != nullptr) *timestamp = received >= 0 ? ReceiveTimestamp(s_) : -1;
  SetError(error);
  if (received >= 0 && address != nullptr && !FromSockAddr(storage, address_length, address)) {
    // Never leave a previous sender's address in place.
    *address = HostSocketAddress();
  }
  const bool success = received >= 0 || IsBlockingError(error);
  if (udp_ || success) EnableEvents(DE_READ);
  if (!success)
    RTC_LOG(LS_VERBOSE) << "RecvFrom"
                        << ": "
                        << "Error = " << error;
  return received;
}

int PhysicalSocket::Listen(int backlog) {
  const int result = ::listen(s_, backlog);
  SetError(errno);
  if (result == 0) {
    SetState(kSocketConnecting);
    EnableEvents(DE_ACCEPT);
  }
  return result;
}

Socket* PhysicalSocket::Accept(HostSocketAddress* address) {
  // Re-armed whatever follows, so that the next connection is reported.
  EnableEvents(DE_ACCEPT);
  sockaddr_storage storage;
  memset(&storage, 0, sizeof(storage));
  socklen_t address_length = sizeof(storage);
  const int descriptor = DoAccept(s_, reinterpret_cast<sockaddr*>(&storage), &address_length);
  SetError(errno);
  if (descriptor == -1) return nullptr;
  if (address != nullptr && !FromSockAddr(storage, address_length, address)) {
    *address = HostSocketAddress();
  }
  return ss_->WrapSocket(descriptor);
}

int PhysicalSocket::Close() {
  int result = 0;
  if (s_ != -1) {
    result = ::close(s_);
    SetError(errno);
    s_ = -1;
  }
  SetState(kSocketClosed);
  SetEnabledEvents(0);
  // Also without a descriptor: a connect by host name may still be resolving.
  if (resolver_ != nullptr) {
    resolver_->Destroy(false);
    resolver_ = nullptr;
  }
  return result;
}

int PhysicalSocket::GetError() const {
  ScopedMutexLock lock(&crit_);
  return error_;
}

void PhysicalSocket::SetError(int error) {
  ScopedMutexLock lock(&crit_);
  error_ = error;
}

SocketState PhysicalSocket::GetState() const { return state_.load(std::memory_order_acquire); }

int PhysicalSocket::GetOption(SocketOption option, int* value) {
  int level;
  int name;
  if (!TranslateOption(option, &level, &name)) return -1;
  socklen_t length = sizeof(*value);
  return ::getsockopt(s_, level, name, value, &length);
}

int PhysicalSocket::SetOption(SocketOption option, int value) {
  int level;
  int name;
  if (!TranslateOption(option, &level, &name)) return -1;
  return ::setsockopt(s_, level, name, &value, sizeof(value));
}

int PhysicalSocket::DoAccept(int descriptor, sockaddr* address, socklen_t* length) {
  return ::accept(descriptor, address, length);
}

int PhysicalSocket::DoSend(int descriptor, const char* data, int length, int flags) {
  return static_cast<int>(::send(descriptor, data, length, flags));
}

int PhysicalSocket::DoSendTo(int descriptor, const char* data, int length, int flags,
                             const sockaddr* address, socklen_t address_length) {
  return static_cast<int>(::sendto(descriptor, data, length, flags, address, address_length));
}

void PhysicalSocket::SetEnabledEvents(uint8_t events) {
  enabled_events_.store(events, std::memory_order_release);
}

void PhysicalSocket::EnableEvents(uint8_t events) {
  enabled_events_.fetch_or(events, std::memory_order_acq_rel);
}

void PhysicalSocket::DisableEvents(uint8_t events) {
  enabled_events_.fetch_and(static_cast<uint8_t>(~events), std::memory_order_acq_rel);
}

DispatchedSocket::DispatchedSocket(PhysicalSocketServer* ss) : PhysicalSocket(ss) {}

DispatchedSocket::DispatchedSocket(int descriptor, PhysicalSocketServer* ss)
    : PhysicalSocket(ss, descriptor) {}

DispatchedSocket::~DispatchedSocket() {
  if (s_ != -1) {
    ss_->Remove(this);
    PhysicalSocket::Close();
  }
}

bool DispatchedSocket::Initialize() {
  if (s_ == -1) return false;
  const int flags = fcntl(s_, F_GETFL, 0);
  if (flags == -1 || fcntl(s_, F_SETFL, flags | O_NONBLOCK) == -1) {
    SetError(errno);
    return false;
  }
  ss_->Add(this);
  return true;
}

bool DispatchedSocket::Create(int type) { return Create(AF_INET, type); }

bool DispatchedSocket::Create(int family, int type) {
  if (!PhysicalSocket::Create(family, type)) return false;
  close_reported_.store(false, std::memory_order_release);
  return Initialize();
}

int DispatchedSocket::Close() {
  if (s_ != -1) ss_->Remove(this);
  const int result = PhysicalSocket::Close();
  close_reported_.store(false, std::memory_order_release);
  return result;
}

uint32_t DispatchedSocket::GetRequestedEvents() { return enabled_events(); }

void DispatchedSocket::OnPreEvent(uint32_t events) {
  if (events & DE_CONNECT) SetState(kSocketConnected);
  if (events & DE_CLOSE) SetState(kSocketClosed);
}

void DispatchedSocket::OnEvent(uint32_t events, int error) {
  saved_enabled_events_.store(enabled_events(), std::memory_order_release);

  // Connect before read, so that a consumer never reads before it connected.
  if (events & DE_CONNECT) {
    DisableEvents(DE_CONNECT);
    SignalConnectEvent(this);
  }
  if (events & DE_ACCEPT) {
    DisableEvents(DE_ACCEPT);
    SignalReadEvent(this);
  }
  if (events & DE_READ) {
    DisableEvents(DE_READ);
    SignalReadEvent(this);
  }
  if (events & DE_WRITE) {
    DisableEvents(DE_WRITE);
    SignalWriteEvent(this);
  }
  if (events & DE_CLOSE) {
    SetEnabledEvents(0);
    // A stream is closed for good: its close is reported once.
    if (!udp_) close_reported_.store(true, std::memory_order_release);
    SignalCloseEvent(this, error);
  }
  const int old_events = saved_enabled_events_.exchange(-1, std::memory_order_acq_rel);
  MaybeUpdateDispatcher(static_cast<uint8_t>(old_events));
}

int DispatchedSocket::GetDescriptor() { return s_; }

bool DispatchedSocket::IsDescriptorClosed() {
  if (udp_) return s_ == -1;
  // A readable stream with nothing to read has reached its end.
  char byte;
  const ssize_t result = ::recv(s_, &byte, 1, MSG_PEEK);
  if (result > 0) return false;
  if (result == 0) return true;
  switch (errno) {
    case EBADF:
    case ECONNRESET:
      return true;
    case EINTR:
    case EWOULDBLOCK:
      return false;
    default:
      RTC_LOG_ERRNO(LS_WARNING) << "Assuming benign blocking error";
      return false;
  }
}

void DispatchedSocket::SetEnabledEvents(uint8_t events) {
  if (events != 0 && close_reported_.load(std::memory_order_acquire)) return;
  const uint8_t old_events = enabled_events_.exchange(events, std::memory_order_acq_rel);
  MaybeUpdateDispatcher(old_events);
}

void DispatchedSocket::EnableEvents(uint8_t events) {
  if (close_reported_.load(std::memory_order_acquire)) return;
  const uint8_t old_events = enabled_events_.fetch_or(events, std::memory_order_acq_rel);
  MaybeUpdateDispatcher(old_events);
}

void DispatchedSocket::DisableEvents(uint8_t events) {
  const uint8_t old_events =
      enabled_events_.fetch_and(static_cast<uint8_t>(~events), std::memory_order_acq_rel);
  MaybeUpdateDispatcher(old_events);
}

void DispatchedSocket::MaybeUpdateDispatcher(uint8_t old_events) {
  if (EpollInterestOf(enabled_events()) != EpollInterestOf(old_events) &&
      saved_enabled_events_.load(std::memory_order_acquire) == -1) {
    ss_->Update(this);
  }
}

}  // namespace rtc
