#ifndef SEK_SDK_SRC_UTILS_NET_SOCKET_TCP_CLIENT_H_
#define SEK_SDK_SRC_UTILS_NET_SOCKET_TCP_CLIENT_H_

// The SDK's stream connection to one server: a libevent buffer event on a
// worker's engine, optionally through a SOCKS5 proxy, with reassembly of the
// received bytes for the owner, keep-alive ticks and a silence time-out.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/net/net_result.h"
#include "sek_sdk/src/utils/net/socket/socks5.h"
#include "sek_sdk/src/utils/net/socket/stream_buffer.h"
#include "sek_sdk/src/utils/sync/deferred_delete.h"

struct bufferevent;

namespace qovix {
namespace commons {

class IoTimer;
class NetworkEngine;
class PackableMessage;

enum TcpStatus : int { kTcpIdle = 0, kTcpConnecting = 1, kTcpConnected = 2 };

// Thread: its engine's thread owns it: every call and callback happens there.
// Callbacks may call stop(true) but must not delete the client themselves.
class TcpClient : protected DeferredDeletable {
 public:
  using ConnectedCallback = std::function<void(TcpClient* client, bool connected)>;
  // The number of bytes the owner consumed; negative when the stream is
  // damaged (the client then closes it).
  using DataCallback = std::function<int(TcpClient* client, const uint8_t* data, uint32_t length)>;
  using ClosedCallback = std::function<void(TcpClient* client)>;
  using KeepAliveCallback = std::function<void(TcpClient* client)>;

  static constexpr uint32_t kReadChunk = 4096;
  static constexpr uint32_t kDefaultTimeoutSeconds = 10;
  static constexpr uint32_t kDefaultSocks5TimeoutMs = 10000;
  // Bytes waiting in the output buffer beyond which sends are refused.
  static constexpr uint32_t kDefaultMaxQueuedBytes = 4 * 1024 * 1024;

  TcpClient(NetworkEngine* engine, const SocketAddress& remote, ConnectedCallback on_connected,
            DataCallback on_data, ClosedCallback on_closed, KeepAliveCallback on_keep_alive,
            bool activity_timeout);
  ~TcpClient() override;
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  virtual void setTimeout(uint32_t seconds) { timeout_seconds_ = seconds; }
  virtual bool isConnected() const { return status_ == kTcpConnected; }
  virtual bool isClosed() const { return bev_ == nullptr; }
  virtual bool connect();
  // Closes the stream. With `release` the client destroys itself once the
  // callback it is called from has returned (at once outside any callback);
  // the caller must not use it afterwards.
  virtual void stop(bool release);
  // Later connects go through the SOCKS5 proxy at `proxy` (null: direct).
  virtual void setSocks5Proxy(const SocketAddress* proxy);
  virtual void setCallbacks(ConnectedCallback on_connected, DataCallback on_data,
                            ClosedCallback on_closed, KeepAliveCallback on_keep_alive);
  // Network results (net_result.h): kNetOk; kNetFailed when not connected,
  // for an empty send or when the bytes cannot be queued; kNetNoBufferSpace
  // (queued sends only) when the output queue is over its limit.
  virtual int sendMessage(const PackableMessage& message);
  virtual int sendData(const uint8_t* data, uint32_t length);
  // Written at once to the socket, after anything still queued.
  virtual int sendMessageDirect(const PackableMessage& message);
  virtual int sendDataDirect(const uint8_t* data, uint32_t length);
  virtual std::string addressText() const;
  virtual SocketAddress remoteAddress() const { return remote_; }
  virtual std::string remoteIpText() const;
  virtual uint16_t remotePort() const;

  int status() const { return status_; }
  void setSocks5TimeoutMs(uint32_t ms) { socks5_timeout_ms_ = ms; }
  void setMaxQueuedBytes(uint32_t bytes) { max_queued_bytes_ = bytes; }
  // Period of the keep-alive and silence checks (1000 ms by default).
  void setCheckIntervalMs(uint32_t ms);
  int socketHandle() const;

 private:
  struct Socks5State {
    SocketAddress proxy;
    Socks5ReplyReader reader;
    bool greeting_sent = false;
    bool established = false;
  };
  static void connectEventThunk(struct bufferevent* bev, short events, void* arg);
  static void readThunk(struct bufferevent* bev, void* arg);
  static void writeThunk(struct bufferevent* bev, void* arg);
  static void streamEventThunk(struct bufferevent* bev, short events, void* arg);

  void onConnectEvent(short events);
  void onRead();
  void onStreamEvent(short events);
  void handleBytes(const uint8_t* data, uint32_t length);
  void socks5Step(const uint8_t* data, uint32_t length);
  void finishSocks5(bool ok);
  void onCheckTimer();
  void closeStream();
  void failConnect();
  void damaged();
  int queue(const uint8_t* data, uint32_t length);
  // Packs `message` and queues it, or writes it at once when `direct`.
  int sendPacked(const PackableMessage& message, bool direct);
  int writeDirect(const uint8_t* data, uint32_t length);

  NetworkEngine* engine_;
  std::unique_ptr<StreamBuffer> stream_buffer_;
  std::vector<uint8_t> read_buffer_;
  std::unique_ptr<IoTimer> check_timer_;
  std::unique_ptr<IoTimer> socks5_timer_;
  std::unique_ptr<Socks5State> socks5_;
  SocketAddress remote_;
  struct bufferevent* bev_ = nullptr;
  uint32_t last_activity_ = 0;
  int status_ = kTcpIdle;
  uint32_t last_keep_alive_ = 0;
  ConnectedCallback on_connected_;
  DataCallback on_data_;
  ClosedCallback on_closed_;
  KeepAliveCallback on_keep_alive_;
  uint32_t timeout_seconds_ = kDefaultTimeoutSeconds;
  bool stopped_ = true;
  bool activity_timeout_;
  uint32_t socks5_timeout_ms_ = kDefaultSocks5TimeoutMs;
  uint32_t max_queued_bytes_ = kDefaultMaxQueuedBytes;
  uint32_t check_interval_ms_ = 1000;
};

// How an owner holds a client: letting go of it calls stop(true), so that a
// client whose callback is on the stack goes once that callback returns.
struct TcpClientReleaser {
  void operator()(TcpClient* client) const { client->stop(true); }
};
using TcpClientPtr = std::unique_ptr<TcpClient, TcpClientReleaser>;

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_SOCKET_TCP_CLIENT_H_
