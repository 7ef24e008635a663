// Arbitrary bytes as an audio (uri 25) and a video (uri 148) message of the
// media-relay client over the transport. A message that reads must hold
// only bytes that were there, and packs back to at most its declared length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sek_sdk_private/src/server_channel/kem_transport/frames/kem_media_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qovix::rtc::KemMediaPacket;
  using qovix::rtc::KemVideoMediaPacket;
  using qovix::rtc::MediaBuffer;

  qovix::rtc::MediaAudioPacketList list;
  if (KemMediaPacket::unpack(data, size, &list, 2)) {
    if (list.packets.size() != 1 || list.length > size) abort();
    if (list.packets[0]->payload.size() + KemMediaPacket::kFixedSize + 2 > list.length) abort();
    MediaBuffer again;
    if (!KemMediaPacket(1, 2).pack(list.packets[0], &again)) abort();
  }
  qovix::rtc::MediaVideoPacket video;
  if (KemVideoMediaPacket::unpack(data, size, &video, 0, 0, 2)) {
    const size_t declared = static_cast<size_t>(data[0] | data[1] << 8);
    MediaBuffer again;
    if (!KemVideoMediaPacket(1, 2, false).pack(video, &again)) abort();
    if (again->size() > declared) abort();
  }
  return 0;
}
