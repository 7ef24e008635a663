// Parses arbitrary bytes as an RTP packet under a map of all fifteen
// extension kinds (one of them at a two-byte id), reads every kind, builds
// the packet again (header copy, every element by id, payload, padding) and
// checks that the result parses to the same parts. The same bytes parsed in
// place (borrowed) give the same packet, and a copy of it keeps its bytes
// once the lender's are gone. No step may read or write past a buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"

namespace {

using webrtc::RtpHeaderExtensionMap;
using webrtc::RtpPacket;

void Require(bool condition) {
  if (!condition) abort();
}

RtpHeaderExtensionMap AllKinds() {
  RtpHeaderExtensionMap map;
  for (int type = 1; type < webrtc::kRtpExtensionNumberOfExtensions; ++type) {
    // Kind 15 sits at a two-byte id; the others at ids equal to their type.
    map.RegisterByType(type == 15 ? 100 : type, static_cast<webrtc::RtpExtensionType>(type));
  }
  return map;
}

void ReadEveryKind(const webrtc::RtpPacketReceived& packet) {
  int32_t i32;
  uint32_t u32;
  uint16_t u16;
  uint8_t u8;
  bool flag;
  uint64_t a, b, c;
  std::string text;
  webrtc::VideoPlayoutDelay delay;
  webrtc::VideoPacketTiming timing;
  webrtc::StringExtensionValue value;
  packet.GetExtension<webrtc::TransmissionTimeOffset>(&i32);
  packet.GetExtension<webrtc::AudioLevelIndication>(&flag, &u8);
  packet.GetExtension<webrtc::AbsoluteSendTime>(&u32);
  packet.GetExtension<webrtc::VideoOrientation>(&i32);
  packet.GetExtension<webrtc::TransportSequenceNumber>(&u16);
  packet.GetExtension<webrtc::PlayoutDelayLimits>(&delay);
  packet.GetExtension<webrtc::VideoContentTypeExtension>(&u8);
  packet.GetExtension<webrtc::VideoTimingExtension>(&timing);
  packet.GetExtension<webrtc::RtpStreamId>(&text);
  packet.GetExtension<webrtc::RepairedRtpStreamId>(&value);
  packet.GetExtension<webrtc::MediaId>(&value);
  packet.GetExtension<webrtc::VideoRefFrameNumber>(&u32);
  packet.GetExtension<webrtc::VideoFlag>(&u32);
  packet.GetExtension<webrtc::VideoMetadataEndToEndTime>(&a, &b, &c);
  packet.HasExtension(webrtc::kRtpExtensionGenericFrameDescriptor);
  webrtc::RTPHeader header;
  packet.GetHeader(&header);
  Require(header.header_length == packet.headers_size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const RtpHeaderExtensionMap map = AllKinds();
  webrtc::RtpPacketReceived packet(map);
  if (!packet.Parse(data, size)) {
    Require(packet.size() == RtpPacket::kFixedHeaderSize && packet.payload_size() == 0);
    return 0;
  }
  Require(packet.headers_size() + packet.payload_size() + packet.padding_size() == size);
  Require(memcmp(packet.data(), data, size) == 0);
  for (const RtpPacket::ExtensionEntry& entry : packet.ExtensionEntries()) {
    Require(entry.offset + size_t{entry.length} <= packet.headers_size());
  }
  ReadEveryKind(packet);

  {
    // The lender holds exactly the input, so a read past it is caught.
    auto lender = std::make_unique<uint8_t[]>(size);
    memcpy(lender.get(), data, size);
    webrtc::RtpPacketReceived borrowed(map);
    Require(borrowed.Parse(rtc::SharedByteBuffer::Borrow(lender.get(), size)));
    Require(borrowed.data() == lender.get() && borrowed.size() == size);
    Require(borrowed.headers_size() == packet.headers_size() &&
            borrowed.payload_size() == packet.payload_size() &&
            borrowed.padding_size() == packet.padding_size());
    Require(borrowed.ExtensionEntries().size() == packet.ExtensionEntries().size());
    for (size_t i = 0; i < packet.ExtensionEntries().size(); ++i) {
      const RtpPacket::ExtensionEntry& a = borrowed.ExtensionEntries()[i];
      const RtpPacket::ExtensionEntry& b = packet.ExtensionEntries()[i];
      Require(a.id == b.id && a.length == b.length && a.offset == b.offset);
    }
    ReadEveryKind(borrowed);
    const webrtc::RtpPacketReceived kept = borrowed;
    lender.reset();
    borrowed.Clear();
    Require(memcmp(kept.data(), data, size) == 0);
  }

  // The header copy plus payload and padding.
  webrtc::RtpPacketToSend copy(map, size + 16);
  copy.CopyFrom(packet);
  uint8_t* payload = copy.AllocatePayload(packet.payload_size());
  Require(payload != nullptr);
  if (packet.payload_size() > 0) memcpy(payload, packet.payload().data(), packet.payload_size());
  Require(copy.SetPadding(packet.padding_size()));
  webrtc::RtpPacketReceived reparsed(map);
  Require(reparsed.Parse(copy.data(), copy.size()));
  Require(reparsed.payload_size() == packet.payload_size());
  Require(reparsed.ExtensionEntries().size() == packet.ExtensionEntries().size());

  // Built from scratch element by element; the block may be promoted.
  webrtc::RtpPacketToSend built(map, 2 * size + 64);
  built.SetSsrc(packet.Ssrc());
  built.SetCsrcs(packet.Csrcs());
  for (const RtpPacket::ExtensionEntry& entry : packet.ExtensionEntries()) {
    auto room = built.AllocateExtensionById(entry.id, entry.length);
    if (room.size() == entry.length && entry.length > 0) {
      memcpy(room.data(), packet.data() + entry.offset, entry.length);
    }
  }
  built.AllocatePayload(packet.payload_size());
  webrtc::RtpPacketReceived built_parsed(map);
  Require(built_parsed.Parse(built.data(), built.size()));
  Require(built_parsed.payload_size() == packet.payload_size());
  ReadEveryKind(built_parsed);
  return 0;
}
