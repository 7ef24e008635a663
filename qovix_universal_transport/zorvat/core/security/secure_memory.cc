#include "qovix_universal_transport/zorvat/core/security/secure_memory.h"

#include "platform/boringssl/boringssl.h"

#include <openssl/mem.h>

namespace qovix {
namespace zorvat {

void WipeMemory(void* data, size_t length) {
  if (data != nullptr && length > 0) OPENSSL_cleanse(data, length);
}

void WipeString(std::string* text) {
  if (text == nullptr) return;
  WipeMemory(text->data(), text->size());
  text->clear();
}

}  // namespace zorvat
}  // namespace qovix
