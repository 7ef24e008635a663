#include "platform/boringssl/boringssl.h"

#include <openssl/crypto.h>

namespace qovix {
namespace platform {

const char* cryptoLibraryVersion() { return OpenSSL_version(OPENSSL_VERSION); }

}  // namespace platform
}  // namespace qovix
