// Feeds arbitrary byte streams, cut into arbitrary pieces, through the stream
// reassembly buffer into the links' default frame cutter, and the whole input
// as one datagram: no read may leave the bytes given, and every byte is
// either handed out in a frame, held for more, or the stream is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/net/socket/stream_buffer.h"
#include "sek_sdk/src/utils/packer/packer.h"

namespace {

class FrameCounter : public qovix::commons::ILinkListener {
 public:
  void onLinkConnected(qovix::commons::ILink*, bool) override {}
  void onLinkError(qovix::commons::ILink*, int) override {}
  void onLinkPacket(qovix::commons::ILink*, qovix::commons::Unpacker& unpacker,
                    uint16_t server_type, uint16_t uri) override {
    ++frames;
    // Read the header again and as much body as the reader allows.
    if (unpacker.getUint16() != server_type || unpacker.getUint16() != uri) abort();
    while (unpacker.ok() && unpacker.remaining() > 0) unpacker.getUint8();
  }
  size_t frames = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = (data[0] % 64) + 1;
  ++data;
  --size;

  FrameCounter datagram;
  int consumed = datagram.onLinkData(nullptr, data, static_cast<uint32_t>(size));
  if (consumed > static_cast<int>(size)) abort();

  FrameCounter listener;
  uint64_t taken = 0;
  qovix::commons::StreamBuffer buffer(
      [&](const uint8_t* bytes, uint32_t length) {
        int n = listener.onLinkData(nullptr, bytes, length);
        if (n > static_cast<int>(length)) abort();
        if (n > 0) taken += static_cast<uint64_t>(n);
        return n;
      },
      1 << 16);
  uint64_t fed = 0;
  for (size_t pos = 0; pos < size; pos += piece) {
    size_t n = size - pos < piece ? size - pos : piece;
    if (!buffer.feed(data + pos, static_cast<uint32_t>(n))) return 0;
    fed += n;
    if (taken + buffer.held() != fed) abort();
  }
  return 0;
}
