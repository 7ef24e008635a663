// Opens arbitrary bytes as "TAES" packets in place (the first byte picks how
// many of the following bytes are the header), as the packet reader does.
// An opened packet is never longer than its ciphertext, and sealing it again
// with the same header gives the same ciphertext.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qovix_universal_transport/zorvat/core/security/taes_crypter.h"

using qovix::zorvat::TaesDecrypter;
using qovix::zorvat::TaesEncrypter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t header_size = std::min<size_t>(data[0] % 20, size - 1);
  const std::string header(reinterpret_cast<const char*>(data + 1), header_size);
  std::vector<char> packet(data + 1 + header_size, data + size);
  const std::string ciphertext(packet.begin(), packet.end());
  TaesDecrypter decrypter;
  decrypter.SetKey(std::string(16, '\x42'));
  uint32_t length = 0;
  if (!decrypter.DecryptPacket(0, header, std::string_view(packet.data(), packet.size()),
                               packet.data(), &length, static_cast<uint32_t>(packet.size()))) {
    return 0;
  }
  if (length >= packet.size()) abort();
  TaesEncrypter encrypter;
  encrypter.SetKey(std::string(16, '\x42'));
  std::vector<char> sealed(packet.size() + 16);
  uint32_t sealed_length = 0;
  if (length > 0 &&
      (!encrypter.EncryptPacket(0, header, std::string_view(packet.data(), length), sealed.data(),
                                &sealed_length, static_cast<uint32_t>(sealed.size())) ||
       std::string(sealed.data(), sealed_length) != ciphertext)) {
    abort();
  }
  return 0;
}
