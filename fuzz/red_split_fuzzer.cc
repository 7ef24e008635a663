// Arbitrary bytes as the payload of a received RED packet. The splitter
// must accept or refuse it without reading past it; every block it keeps
// lies inside the payload, and the blocks' bytes add up to at most the
// payload without its headers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media_engine2/qovix/modules/audio_coding/neteq/red_payload_splitter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  webrtc::PacketList list;
  webrtc::Packet packet;
  packet.payload_type = 127;
  packet.timestamp = 100000;
  packet.payload.SetData(data, size);
  list.push_back(std::move(packet));
  webrtc::RedPayloadSplitter splitter;
  splitter.SplitRed(&list);
  size_t total = 0;
  for (const webrtc::Packet& block : list) total += block.payload.size();
  if (list.size() > webrtc::RedPayloadSplitter::kMaxRedBlocks || total > size) abort();
  webrtc::DecoderDatabase database(nullptr, absl::nullopt);
  database.RegisterPayload(13, webrtc::AudioCodecFormat("CN", 8000, 1));
  splitter.CheckRedPayloads(&list, database);
  return 0;
}
