// Feeds arbitrary stream bytes, cut into arbitrary slices, through the
// transport link's reassembly (the stream buffer with the link's frame
// delivery in front of the owner's frame cutter): every byte is handed out
// in a frame, held for more, or the stream is refused, and no read leaves
// the bytes given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qovix_universal_transport/zorvat/worker/zorvat_link.h"
#include "sek_sdk/src/utils/net/socket/stream_buffer.h"
#include "sek_sdk/src/utils/packer/packer.h"

namespace {

class FrameReader : public qovix::commons::ILinkListener {
 public:
  void onLinkConnected(qovix::commons::ILink*, bool) override {}
  void onLinkError(qovix::commons::ILink*, int) override {}
  void onLinkPacket(qovix::commons::ILink*, qovix::commons::Unpacker& unpacker,
                    uint16_t server_type, uint16_t uri) override {
    if (unpacker.getUint16() != server_type || unpacker.getUint16() != uri) abort();
    while (unpacker.ok() && unpacker.remaining() > 0) unpacker.getUint8();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = (data[0] % 97) + 1;
  ++data;
  --size;
  FrameReader listener;
  uint64_t taken = 0;
  qovix::commons::StreamBuffer buffer(
      [&](const uint8_t* bytes, uint32_t length) {
        const int n = qovix::zorvat::DeliverLinkFrames(&listener, nullptr, bytes, length);
        if (n > static_cast<int>(length)) abort();
        if (n > 0) taken += static_cast<uint64_t>(n);
        return n;
      },
      1 << 17);
  uint64_t fed = 0;
  for (size_t pos = 0; pos < size; pos += piece) {
    const size_t n = size - pos < piece ? size - pos : piece;
    if (!buffer.feed(data + pos, static_cast<uint32_t>(n))) return 0;
    fed += n;
    if (taken + buffer.held() != fed) abort();
  }
  return 0;
}
