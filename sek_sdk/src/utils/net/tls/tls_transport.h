#ifndef SEK_SDK_SRC_UTILS_NET_TLS_TLS_TRANSPORT_H_
#define SEK_SDK_SRC_UTILS_NET_TLS_TLS_TRANSPORT_H_

// TLS for the SDK's stream links and HTTPS: a client connection over memory
// BIOs (TlsTransport, this header) with a configuration that trusts the
// operator's roots (tls_context.h, tls_root_certificates.h). Driven by its
// owner on the owner's worker.
//
// One TLS client connection driven over memory BIOs: the owner feeds it the
// bytes received from the network and sends the records it is handed. It
// never touches a socket.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;

namespace qovix {
namespace commons {

enum TlsState : int { kTlsIdle = 0, kTlsHandshaking = 1, kTlsEstablished = 2, kTlsFailed = 3 };

// send() result when a record could not be written or handed to the owner.
constexpr int kTlsSendFailed = -1;

class ITlsTransportOwner {
 public:
  virtual ~ITlsTransportOwner() = default;
  virtual void onTlsHandshakeDone(bool ok) = 0;
  // Decrypted application bytes.
  virtual void onTlsData(const uint8_t* data, size_t length) = 0;
  // Sends encrypted bytes; the number sent, below 1 on failure.
  virtual int sendTlsRecord(const uint8_t* data, size_t length) = 0;
};

// Thread: its owner's worker owns it; every call comes from that thread.
class TlsTransport {
 public:
  // Holds a reference on `ctx` while it lives.
  TlsTransport(ITlsTransportOwner* owner, SSL_CTX* ctx);
  virtual ~TlsTransport();
  TlsTransport(const TlsTransport&) = delete;
  TlsTransport& operator=(const TlsTransport&) = delete;

  // Makes a fresh connection object for `server_name` (a host name or an IP
  // literal the certificate must be valid for); back to idle.
  virtual bool init(const std::string& server_name);
  // Sends the client hello. False without init, when not idle, or without a
  // server name: a certificate is never accepted unchecked.
  virtual bool startHandshake();
  // Feeds received bytes; the number taken (0 when idle or on a BIO failure).
  virtual int onReceived(const uint8_t* data, size_t length);
  // Encrypts and sends; the bytes taken, 0 when not established or nothing
  // given, kTlsSendFailed when the record could not be written or sent.
  virtual int send(const uint8_t* data, size_t length);

  virtual bool isEstablished() const { return state_ == kTlsEstablished; }
  virtual bool isHandshaking() const { return state_ == kTlsHandshaking; }
  virtual bool isIdle() const { return state_ == kTlsIdle; }
  virtual bool isFailed() const { return state_ == kTlsFailed; }
  TlsState state() const { return state_; }

 private:
  void freeConnection();
  void fail(const char* what);
  // Hands every pending encrypted byte to the owner; false when it could not.
  bool flush();
  void readApplicationData();

  ITlsTransportOwner* owner_;
  SSL_CTX* ctx_;
  SSL* ssl_ = nullptr;
  BIO* read_bio_ = nullptr;
  BIO* write_bio_ = nullptr;
  TlsState state_ = kTlsIdle;
  // Separate buffers: the owner may send from inside onTlsData while the
  // decrypted bytes it was handed are still in use.
  std::vector<uint8_t> read_buffer_;
  std::vector<uint8_t> write_buffer_;
  std::string server_name_;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_TLS_TLS_TRANSPORT_H_
