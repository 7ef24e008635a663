#ifndef PLATFORM_BORINGSSL_BORINGSSL_H_
#define PLATFORM_BORINGSSL_BORINGSSL_H_

// Include this before any <openssl/...> header. The machine also carries
// OpenSSL 3 headers; mixing them with BoringSSL's libraries fails only at run
// time, so refuse to compile against anything but BoringSSL.
#include <openssl/base.h>

#ifndef OPENSSL_IS_BORINGSSL
#error "BoringSSL headers required: the OpenSSL headers were picked up instead"
#endif

namespace qovix {
namespace platform {

// The version text of the crypto library linked into the process.
const char* cryptoLibraryVersion();

}  // namespace platform
}  // namespace qovix

#endif  // PLATFORM_BORINGSSL_BORINGSSL_H_
