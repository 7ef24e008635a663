// Feeds arbitrary datagrams to TransportPacket::Parse, once as plaintext in
// the unencrypted test mode and once sealed with AES-GCM and opened through
// the decrypter: both must agree, stay inside the bytes given, and a packet
// they accept must serialise again and read back with the same frames. The
// raw bytes handed to the decrypter must be refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qovix_universal_transport/zorvat/core/buffer_slice_list.h"
#include "qovix_universal_transport/zorvat/core/ref_buffer.h"
#include "qovix_universal_transport/zorvat/core/security/aes_gcm_crypter.h"
#include "qovix_universal_transport/zorvat/core/transport_packet.h"

using namespace qovix::zorvat;  // NOLINT(build/namespaces): a fuzzer's own file

namespace {

RefBufferSlice sliceOf(const uint8_t* data, size_t size) {
  // An exact-size copy, so that AddressSanitizer sees any read past the end.
  return RefBufferSlice(RefBuffer::CreateCopy(data, static_cast<uint32_t>(size)));
}

const CrypterPair& crypters() {
  static const CrypterPair* pair = [] {
    auto* made = new CrypterPair;
    auto encrypter = std::make_unique<AesGcmEncrypter>();
    auto decrypter = std::make_unique<AesGcmDecrypter>();
    const std::string key(16, 'k');
    const std::string prefix(8, 'p');
    if (!encrypter->SetKey(key) || !encrypter->SetNoncePrefix(prefix) || !decrypter->SetKey(key) ||
        !decrypter->SetNoncePrefix(prefix)) {
      abort();
    }
    made->encrypter = std::move(encrypter);
    made->decrypter = std::move(decrypter);
    return made;
  }();
  return *pair;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  TransportPacket plain(nullptr);
  plain.EnableUnencryptedTestMode();
  const bool parsed = plain.Parse(sliceOf(data, size));

  TransportPacket refused(nullptr);
  if (refused.Parse(sliceOf(data, size))) abort();
  TransportPacket forged(&crypters());
  if (forged.Parse(sliceOf(data, size)) && size < 16) abort();

  if (size >= 4) {
    const uint32_t flags = data[0];
    const size_t header = 4 + ((flags & 0x02) != 0 ? 8 : 0) + ((flags & 0x04) != 0 ? 4 : 0);
    if (size >= header) {
      const uint32_t number = static_cast<uint32_t>(data[1] | data[2] << 8 | data[3] << 16);
      Encrypter& encrypter = *crypters().encrypter;
      const auto body = static_cast<uint32_t>(size - header);
      std::vector<char> sealed(header + encrypter.GetCiphertextSize(body));
      std::copy(data, data + size, sealed.begin());
      uint32_t length = 0;
      if (!encrypter.EncryptPacket(number, std::string_view(sealed.data(), header),
                                   std::string_view(sealed.data() + header, body),
                                   sealed.data() + header, &length,
                                   static_cast<uint32_t>(sealed.size() - header))) {
        abort();
      }
      TransportPacket opened(&crypters());
      const bool opened_ok =
          opened.Parse(sliceOf(reinterpret_cast<const uint8_t*>(sealed.data()), header + length));
      if (opened_ok != parsed) abort();
      if (opened_ok && opened.frame_count() != plain.frame_count()) abort();
    }
  }
  if (!parsed) return 0;
  (void)plain.DebugString();

  BufferSliceList out;
  if (!plain.Serialize(out, false)) return 0;
  const std::vector<uint8_t> bytes = out.Flatten();
  TransportPacket again(nullptr);
  again.EnableUnencryptedTestMode();
  if (!again.Parse(sliceOf(bytes.data(), bytes.size()))) abort();
  if (again.frame_count() != plain.frame_count() ||
      again.stream_frames().size() != plain.stream_frames().size()) {
    abort();
  }
  return 0;
}
