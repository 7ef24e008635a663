#include "sek_sdk/src/utils/net/socket/tcp_client.h"

#include <errno.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <unistd.h>

#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/socket/packed_message.h"
#include "sek_sdk/src/utils/net/socket/socket_address_util.h"
#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace commons {
namespace {

constexpr uint32_t kIpTcpOverhead = 40;
constexpr uint32_t kKeepAliveSeconds = 3;

uint32_t nowSeconds() { return static_cast<uint32_t>(tickMs() / 1000); }

}  // namespace

TcpClient::TcpClient(NetworkEngine* engine, const SocketAddress& remote,
                     ConnectedCallback on_connected, DataCallback on_data, ClosedCallback on_closed,
                     KeepAliveCallback on_keep_alive, bool activity_timeout)
    : engine_(engine),
      remote_(remote),
      on_connected_(std::move(on_connected)),
      on_data_(std::move(on_data)),
      on_closed_(std::move(on_closed)),
      on_keep_alive_(std::move(on_keep_alive)),
      activity_timeout_(activity_timeout) {}

TcpClient::~TcpClient() {
  stopped_ = true;
  check_timer_.reset();
  socks5_timer_.reset();
  closeStream();
}

void TcpClient::setCallbacks(ConnectedCallback on_connected, DataCallback on_data,
                             ClosedCallback on_closed, KeepAliveCallback on_keep_alive) {
  on_connected_ = std::move(on_connected);
  on_data_ = std::move(on_data);
  on_closed_ = std::move(on_closed);
  on_keep_alive_ = std::move(on_keep_alive);
}

void TcpClient::setSocks5Proxy(const SocketAddress* proxy) {
  socks5_.reset();
  if (proxy != nullptr) {
    socks5_ = std::make_unique<Socks5State>();
    socks5_->proxy = *proxy;
  }
}

void TcpClient::setCheckIntervalMs(uint32_t ms) {
  if (check_timer_) check_timer_->start(ms);
  check_interval_ms_ = ms;
}

std::string TcpClient::addressText() const { return formatSocketAddress(remote_); }

std::string TcpClient::remoteIpText() const { return sockaddrToIpText(remote_); }

uint16_t TcpClient::remotePort() const { return remote_.port(); }

int TcpClient::socketHandle() const { return bev_ != nullptr ? bufferevent_getfd(bev_) : -1; }

bool TcpClient::connect() {
  if (status_ != kTcpIdle) {
    commons::log(kLogInfo, "ignore tcp_client connect @ status %u", static_cast<unsigned>(status_));
    return true;
  }
  if (read_buffer_.empty()) read_buffer_.assign(kReadChunk, 0);
  if (!stream_buffer_) {
    stream_buffer_ = std::make_unique<StreamBuffer>([this](const uint8_t* data, uint32_t length) {
      // Bytes arriving after a stop are dropped, not offered.
      if (stopped_ || !on_data_) return static_cast<int>(length);
      return on_data_(this, data, length);
    });
  }
  stream_buffer_->clear();
  status_ = kTcpConnecting;
  last_activity_ = nowSeconds();
  stopped_ = false;
  keepAlive();  // a release asked for earlier in this callback no longer holds
  if (!check_timer_) {
    check_timer_ =
        engine_->createTimer([this](IoTimer*) { onCheckTimer(); }, check_interval_ms_, true);
  }
  const SocketAddress* target = &remote_;
  if (socks5_) {
    // Every connection runs its own SOCKS5 exchange.
    socks5_->reader.reset();
    socks5_->greeting_sent = false;
    socks5_->established = false;
    target = &socks5_->proxy;
  }
  sockaddr_storage addr{};
  socklen_t len = toSockaddr(*target, &addr);
  struct bufferevent* bev = bufferevent_socket_new(
      engine_->base(), -1, BEV_OPT_CLOSE_ON_FREE | engine_->bufferEventOptions());
  if (bev != nullptr) {
    bufferevent_setcb(bev, nullptr, nullptr, &TcpClient::connectEventThunk, this);
    if (len == 0 || bufferevent_socket_connect(bev, reinterpret_cast<sockaddr*>(&addr),
                                               static_cast<int>(len)) != 0) {
      bufferevent_free(bev);
      bev = nullptr;
    }
  }
  if (bev == nullptr) {
    commons::log(kLogError, "Failed to connect %s", maskedAddressText(remote_).c_str());
    // Back to idle so that a later connect is not ignored.
    status_ = kTcpIdle;
    return false;
  }
  bev_ = bev;
  commons::log(kLogInfo, "connecting to %s handle %x, %u", maskedAddressText(remote_).c_str(),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(bev)),
               static_cast<unsigned>(bufferevent_getfd(bev)));
  return true;
}

void TcpClient::connectEventThunk(struct bufferevent*, short events, void* arg) {
  static_cast<TcpClient*>(arg)->onConnectEvent(events);
}
void TcpClient::readThunk(struct bufferevent*, void* arg) {
  static_cast<TcpClient*>(arg)->onRead();
}
void TcpClient::writeThunk(struct bufferevent*, void*) {}
void TcpClient::streamEventThunk(struct bufferevent*, short events, void* arg) {
  static_cast<TcpClient*>(arg)->onStreamEvent(events);
}

void TcpClient::onConnectEvent(short events) {
  CallbackScope scope(this);
  last_activity_ = nowSeconds();
  if (events & BEV_EVENT_CONNECTED) {
    bufferevent_setcb(bev_, &TcpClient::readThunk, &TcpClient::writeThunk,
                      &TcpClient::streamEventThunk, this);
    bufferevent_enable(bev_, EV_READ | EV_WRITE);
    if (socks5_) {
      if (!socks5_->greeting_sent) {
        socks5_->greeting_sent = true;
        socks5_timer_ = engine_->createTimer(
            [this](IoTimer*) {
              CallbackScope inner(this);
              commons::log(kLogWarning, "[socks5] no reply from the proxy for %s within %u ms",
                           maskedAddressText(remote_).c_str(), socks5_timeout_ms_);
              finishSocks5(false);
            },
            socks5_timeout_ms_, false);
        if (socks5_timer_) socks5_timer_->start(socks5_timeout_ms_);
        std::vector<uint8_t> greeting = socks5Greeting();
        if (queue(greeting.data(), static_cast<uint32_t>(greeting.size())) != 0)
          finishSocks5(false);
      }
      return;
    }
    status_ = kTcpConnected;
    if (on_connected_) on_connected_(this, true);
    return;
  }
  if (events & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) {
    commons::log(kLogError, "connection error %x on socket %u @ %p @ %s",
                 static_cast<unsigned>(events), static_cast<unsigned>(socketHandle()),
                 static_cast<void*>(bev_), maskedAddressText(remote_).c_str());
    failConnect();
  }
}

void TcpClient::failConnect() {
  socks5_timer_.reset();
  closeStream();
  status_ = kTcpIdle;
  if (on_connected_) on_connected_(this, false);
}

void TcpClient::onRead() {
  CallbackScope scope(this);
  if (read_buffer_.empty()) return;
  uint32_t total = 0;
  while (!stopped_ && !deletionPending() && bev_ != nullptr) {
    struct evbuffer* input = bufferevent_get_input(bev_);
    if (evbuffer_get_length(input) == 0) break;
    size_t n = bufferevent_read(bev_, read_buffer_.data(), read_buffer_.size());
    if (n == 0) break;
    total += static_cast<uint32_t>(n);
    handleBytes(read_buffer_.data(), static_cast<uint32_t>(n));
  }
  if (total != 0) engine_->countReceived(total + kIpTcpOverhead);
}

void TcpClient::handleBytes(const uint8_t* data, uint32_t length) {
  if (stopped_) return;
  last_activity_ = nowSeconds();
  if (status_ != kTcpConnected && socks5_) {
    socks5Step(data, length);
    return;
  }
  if (on_data_ && stream_buffer_ && !stream_buffer_->feed(data, length)) damaged();
}

void TcpClient::damaged() {
  if (bev_ == nullptr) return;
  commons::log(kLogWarning, "[tcp] stream from %s cannot be read any further, closing it",
               maskedAddressText(remote_).c_str());
  closeStream();
  status_ = kTcpIdle;
  if (on_closed_) on_closed_(this);
}

void TcpClient::socks5Step(const uint8_t* data, uint32_t length) {
  while (length > 0 && socks5_ && status_ == kTcpConnecting && bev_ != nullptr) {
    size_t consumed = 0;
    Socks5ReplyReader::Result result = socks5_->reader.feed(data, length, &consumed);
    data += consumed;
    length -= static_cast<uint32_t>(consumed);
    switch (result) {
      case Socks5ReplyReader::Result::kNeedMore:
        return;
      case Socks5ReplyReader::Result::kMethodAccepted: {
        sockaddr_storage addr{};
        toSockaddr(remote_, &addr);
        if (addr.ss_family != AF_INET) {
          commons::log(kLogWarning,
                       "[socks5] only IPv4 destinations can be reached through the proxy");
          finishSocks5(false);
          return;
        }
        auto* in = reinterpret_cast<sockaddr_in*>(&addr);
        std::vector<uint8_t> request =
            socks5ConnectRequestIpv4(reinterpret_cast<const uint8_t*>(&in->sin_addr),
                                     reinterpret_cast<const uint8_t*>(&in->sin_port));
        if (queue(request.data(), static_cast<uint32_t>(request.size())) != 0) {
          finishSocks5(false);
          return;
        }
        break;
      }
      case Socks5ReplyReader::Result::kConnected:
        finishSocks5(true);
        // Bytes after the reply already come from the destination.
        if (length > 0 && status_ == kTcpConnected && !stopped_ && on_data_ && stream_buffer_ &&
            !stream_buffer_->feed(data, length)) {
          damaged();
        }
        return;
      case Socks5ReplyReader::Result::kRejected:
        commons::log(kLogWarning, "[socks5] proxy refused the connection to %s, reply %d",
                     maskedAddressText(remote_).c_str(), socks5_->reader.replyCode());
        finishSocks5(false);
        return;
    }
  }
}

void TcpClient::finishSocks5(bool ok) {
  socks5_timer_.reset();
  if (!ok) {
    failConnect();
    return;
  }
  socks5_->established = true;
  status_ = kTcpConnected;
  if (on_connected_) on_connected_(this, true);
}

void TcpClient::onStreamEvent(short events) {
  CallbackScope scope(this);
  if (events & BEV_EVENT_CONNECTED) {
    commons::log(kLogInfo, "socket %u %s connected", static_cast<unsigned>(socketHandle()),
                 maskedAddressText(remote_).c_str());
  }
  if (events & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) {
    commons::log(kLogInfo, "socket %u %s error %x", static_cast<unsigned>(socketHandle()),
                 maskedAddressText(remote_).c_str(), static_cast<unsigned>(events));
    if (status_ != kTcpConnected) {
      // Lost during the SOCKS5 exchange: the owner never saw it connected.
      failConnect();
      return;
    }
    closeStream();
    status_ = kTcpIdle;
    if (on_closed_) on_closed_(this);
  }
}

void TcpClient::onCheckTimer() {
  CallbackScope scope(this);
  uint32_t now = nowSeconds();
  if (status_ > kTcpConnecting && now - last_keep_alive_ > kKeepAliveSeconds) {
    last_keep_alive_ = now;
    if (on_keep_alive_) on_keep_alive_(this);
  }
  if (stopped_) {
    commons::log(kLogInfo, "TCP connection to %s stopped", maskedAddressText(remote_).c_str());
    return;
  }
  if (!activity_timeout_ || now - last_activity_ <= timeout_seconds_) return;
  commons::log(kLogWarning, "TCP connection to %s timeout since %u now %u",
               maskedAddressText(remote_).c_str(), last_activity_, now);
  if (bev_ != nullptr) {
    commons::log(kLogInfo, "close timeout connection %x %s",
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(bev_)),
                 maskedAddressText(remote_).c_str());
    socks5_timer_.reset();
    closeStream();
    status_ = kTcpIdle;
    if (on_connected_) on_connected_(this, false);
  }
  if (!stopped_ && !deletionPending()) connect();
}

void TcpClient::closeStream() {
  if (bev_ != nullptr) bufferevent_free(bev_);
  bev_ = nullptr;
}

void TcpClient::stop(bool release) {
  stopped_ = true;
  check_timer_.reset();
  socks5_timer_.reset();
  closeStream();
  status_ = kTcpIdle;
  // The read buffer stays: a read pass under way may still be using it.
  if (release) {
    deleteOrDefer();
  } else {
    keepAlive();
  }
}

int TcpClient::queue(const uint8_t* data, uint32_t length) {
  if (bev_ == nullptr || length == 0) return kNetFailed;
  struct evbuffer* output = bufferevent_get_output(bev_);
  size_t waiting = evbuffer_get_length(output);
  if (waiting + length > max_queued_bytes_) {
    commons::log(kLogWarning, "[tcp] send queue to %s is full (%u bytes), dropping %u bytes",
                 maskedAddressText(remote_).c_str(), static_cast<unsigned>(waiting), length);
    return kNetNoBufferSpace;
  }
  if (bufferevent_write(bev_, data, length) != 0) return kNetFailed;
  engine_->countSent(length + kIpTcpOverhead);
  return kNetOk;
}

int TcpClient::sendData(const uint8_t* data, uint32_t length) {
  if (!isConnected()) {
    commons::log(kLogError, "cannot send buffer %u to %s, not connected", length,
                 maskedAddressText(remote_).c_str());
    return kNetFailed;
  }
  return queue(data, length);
}

int TcpClient::sendMessage(const PackableMessage& message) { return sendPacked(message, false); }

int TcpClient::sendPacked(const PackableMessage& message, bool direct) {
  if (!isConnected()) {
    commons::log(kLogError, "cannot send message %u %u to %s, not connected",
                 messageServerType(message), messageUri(message),
                 maskedAddressText(remote_).c_str());
    return kNetFailed;
  }
  std::vector<uint8_t> bytes;
  packMessage(message, &bytes);
  const uint32_t length = static_cast<uint32_t>(bytes.size());
  return direct ? writeDirect(bytes.data(), length) : queue(bytes.data(), length);
}

int TcpClient::writeDirect(const uint8_t* data, uint32_t length) {
  if (bev_ == nullptr || length == 0) return kNetFailed;
  // Bytes still queued go first, or the stream would be reordered.
  if (evbuffer_get_length(bufferevent_get_output(bev_)) != 0)
    return queue(data, length) == kNetOk ? kNetOk : kNetFailed;
  ssize_t n = write(bufferevent_getfd(bev_), data, length);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) n = 0;
  if (n < 0) return kNetFailed;
  if (static_cast<uint32_t>(n) < length) {
    if (bufferevent_write(bev_, data + n, length - static_cast<uint32_t>(n)) != 0)
      return kNetFailed;
  }
  return kNetOk;
}

int TcpClient::sendDataDirect(const uint8_t* data, uint32_t length) {
  if (!isConnected()) {
    commons::log(kLogError, "cannot send message to %s, not connected",
                 maskedAddressText(remote_).c_str());
    return kNetFailed;
  }
  return writeDirect(data, length);
}

int TcpClient::sendMessageDirect(const PackableMessage& message) {
  return sendPacked(message, true);
}

}  // namespace commons
}  // namespace qovix
