#ifndef SEK_SDK_SRC_UTILS_NET_TLS_TLS_CONTEXT_H_
#define SEK_SDK_SRC_UTILS_NET_TLS_TLS_CONTEXT_H_

// The TLS client configuration shared by every TLS link of a link factory:
// TLS 1.2 or newer with AEAD cipher suites only, the peer always verified,
// trusting the two embedded public roots plus any anchors the process added
// (tests add the CA of their loopback server this way).

#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace qovix {
namespace commons {

class ITlsTransportOwner;
class TlsTransport;

// Extra trust anchors (PEM text, one or more certificates) that contexts
// initialised afterwards trust besides the embedded roots; empty clears them.
// Any thread.
void setTlsAdditionalTrustAnchors(const std::string& pem);
std::string tlsAdditionalTrustAnchors();

// Thread: the factory's worker configures it once (init), then it is only
// read; BoringSSL allows transports to be made from it on any thread.
class TlsContext {
 public:
  // Cipher suites offered for TLS 1.2; TLS 1.3 suites are all AEAD.
  static const char kCipherList[];

  TlsContext();
  virtual ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  virtual bool init();
  // A new transport in state idle owned by the caller; null without an owner
  // or a valid context.
  virtual std::unique_ptr<TlsTransport> createTransport(ITlsTransportOwner* owner);
  virtual bool isValid() const { return ctx_ != nullptr; }

  // Trusts the PEM certificates in `pem` as well; false when none was read.
  bool addTrustAnchors(const std::string& pem);

 private:
  SSL_CTX* ctx_ = nullptr;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_TLS_TLS_CONTEXT_H_
