#ifndef SEK_SDK_SRC_UTILS_NET_LINK_TCP_LINK_H_
#define SEK_SDK_SRC_UTILS_NET_LINK_TCP_LINK_H_

// The stream link: one TCP connection, carrying TLS when the link was made
// with a TLS context, whose bytes are cut into the owner's framed messages.
// A link asked for TLS never talks in the clear: without a usable TLS
// context it fails instead.

#include <cstdint>
#include <memory>
#include <string>

#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/net/socket/stream_buffer.h"
#include "sek_sdk/src/utils/net/socket/tcp_client.h"
#include "sek_sdk/src/utils/net/tls/tls_transport.h"
#include "sek_sdk/src/utils/sync/deferred_delete.h"

namespace qovix {
namespace commons {

class BaseWorker;
class TlsContext;

// Thread: its worker owns it: every call, callback and timer happens there.
class TcpLink : public ILink, public ITlsTransportOwner, protected DeferredDeletable {
 public:
  static constexpr uint32_t kFramerLimit = 10 * 1024 * 1024;

  // `tls` null makes a plain TCP link; otherwise the link runs TLS and
  // verifies the server's certificate for `server_name`.
  TcpLink(ILinkListener* listener, TlsContext* tls, BaseWorker* worker,
          const std::string& server_name);

  // ILink
  bool connect(const SocketAddress& remote) override;
  bool connectWithData(const SocketAddress&, const std::vector<uint8_t>&) override { return false; }
  // kNetFailed until the link is ready (connected, and TLS established when
  // asked for) or when TLS cannot take every byte; else the client's result.
  int sendMessage(const PackableMessage& message) override;
  int sendData(const uint8_t* data, uint32_t length) override;
  void setTimeout(int seconds) override;
  bool isConnected() const override;
  SocketAddress remoteAddress() const override { return remote_; }
  LinkType linkType() const override { return kLinkTcp; }
  // The TLS handshake verified the server's certificate for its name.
  bool peerVerified() const override { return tls_ && transport_ && transport_->isEstablished(); }
  int socketHandle() const override { return kNoSocketHandle; }
  void release() override;
  void setListener(ILinkListener* listener) override { listener_ = listener; }

  // ITlsTransportOwner
  void onTlsHandshakeDone(bool ok) override;
  void onTlsData(const uint8_t* data, size_t length) override;
  int sendTlsRecord(const uint8_t* data, size_t length) override;

  TcpClient* tcpClient() const { return client_.get(); }

 private:
  ~TcpLink() override;
  void onTcpConnected(bool ok);
  int onTcpData(const uint8_t* data, uint32_t length);
  void onTcpClosed();
  void ready(bool ok);
  void reportFailureLater();
  void feedFramer(const uint8_t* data, uint32_t length);
  void streamDamaged();

  ILinkListener* listener_;
  // Set when the link was made to run TLS; it then never talks in the clear.
  bool tls_;
  BaseWorker* worker_;
  std::string server_name_;
  SocketAddress remote_;
  TcpClientPtr client_;
  std::unique_ptr<TlsTransport> transport_;
  std::unique_ptr<StreamBuffer> framer_;
  std::unique_ptr<IoTimer> failure_timer_;
  bool damaged_ = false;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_LINK_TCP_LINK_H_
