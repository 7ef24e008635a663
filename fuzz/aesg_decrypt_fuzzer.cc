// Opens arbitrary bytes as "AESG" packets (packet number, associated data
// and ciphertext all taken from the input), in place as the packet reader
// does, and takes header-protection masks from what is left. The same bytes
// sealed as plaintext must open again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "qovix_universal_transport/zorvat/core/data_reader.h"
#include "qovix_universal_transport/zorvat/core/security/aes_gcm_crypter.h"

using qovix::zorvat::AesGcmDecrypter;
using qovix::zorvat::AesGcmEncrypter;
using qovix::zorvat::DataReader;

namespace {

template <typename Crypter>
Crypter* Keyed(Crypter* crypter) {
  crypter->SetKey(std::string(16, '\x42'));
  crypter->SetNoncePrefix(std::string(8, '\x24'));
  crypter->SetHeaderProtectionKey(std::string(16, '\x17'));
  return crypter;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static AesGcmEncrypter* encrypter = Keyed(new AesGcmEncrypter());
  static AesGcmDecrypter* decrypter = Keyed(new AesGcmDecrypter());
  if (size > 65536) return 0;

  DataReader reader(data, size);
  uint64_t packet_number = 0;
  uint8_t ad_length = 0;
  std::string_view ad;
  reader.ReadUInt64(packet_number);
  reader.ReadUInt8(ad_length);
  if (!reader.ReadSlice(&ad, ad_length)) ad = std::string_view();
  const size_t rest = reader.BytesRemaining();
  std::string packet(reinterpret_cast<const char*>(data) + (size - rest), rest);

  uint32_t length = 0;
  std::string opened = packet;
  if (decrypter->DecryptPacket(packet_number, ad, opened, opened.data(), &length,
                               static_cast<uint32_t>(opened.size())) &&
      length + 12 != opened.size()) {
    abort();
  }
  DataReader sample_reader(packet);
  while (!sample_reader.IsDoneReading()) {
    const std::string mask = decrypter->HeaderProtectionMask(&sample_reader);
    if (!mask.empty() && mask.size() != 16) abort();
    if (mask.empty() && !sample_reader.IsDoneReading()) abort();
  }

  std::string sealed = packet;
  sealed.resize(packet.size() + 12);
  if (!encrypter->EncryptPacket(packet_number, ad, std::string_view(sealed.data(), packet.size()),
                                sealed.data(), &length, static_cast<uint32_t>(sealed.size())) ||
      length != sealed.size()) {
    abort();
  }
  if (!decrypter->DecryptPacket(packet_number, ad, sealed, sealed.data(), &length,
                                static_cast<uint32_t>(sealed.size())) ||
      length != packet.size() || memcmp(sealed.data(), packet.data(), length) != 0) {
    abort();
  }
  return 0;
}
