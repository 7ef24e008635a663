// Parses arbitrary bytes as a crypto handshake message. What parses must
// serialise to exactly the bytes its entries need and parse back to the same
// entries; reading values back must stay inside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qovix_universal_transport/zorvat/core/security/crypto_handshake_message.h"

using qovix::zorvat::CryptoHandshakeMessage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  CryptoHandshakeMessage message;
  const bool parsed = message.Parse(data, static_cast<uint32_t>(size));
  size_t needed = 0;
  for (const auto& [tag, value] : message.tag_values()) {
    needed += 6 + value.size();
    uint32_t number = 0;
    std::string_view view;
    if (message.GetUint32(tag, &number) != (value.size() == 4)) abort();
    if (!message.GetStringPiece(tag, &view) || view != value) abort();
    qovix::zorvat::TagToString(tag);
  }
  if (!parsed) return 0;

  qovix::zorvat::RefBufferSlice encoded;
  if (!message.Serialize(&encoded) || encoded.length() != needed) abort();
  CryptoHandshakeMessage again;
  if (!again.Parse(encoded.data(), encoded.length())) abort();
  if (again.tag_values() != message.tag_values()) abort();
  return 0;
}
