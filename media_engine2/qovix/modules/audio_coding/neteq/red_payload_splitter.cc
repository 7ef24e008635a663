#include "media_engine2/qovix/modules/audio_coding/neteq/red_payload_splitter.h"

#include <vector>

#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"

namespace webrtc {

namespace {

struct RedHeader {
  uint8_t payload_type;
  uint32_t timestamp;
  size_t payload_length;
};

// Reads the header list; false when the payload ends inside it or it holds
// more than kMaxRedBlocks headers. `header_bytes` receives its length.
bool ReadHeaders(const Packet& red_packet, std::vector<RedHeader>* headers, size_t* header_bytes) {
  const uint8_t* data = red_packet.payload.data();
  const size_t size = red_packet.payload.size();
  size_t pos = 0;
  for (;;) {
    if (size - pos < 1) {
      RTC_LOG_RATE_LIMITED(LS_WARNING) << "SplitRed length mismatch";
      return false;
    }
    const bool last = (data[pos] & 0x80) == 0;
    RedHeader header;
    header.payload_type = data[pos] & 0x7F;
    if (last) {
      header.timestamp = red_packet.timestamp;
      header.payload_length = 0;  // the rest, known once all lengths are read
      pos += 1;
    } else {
      if (size - pos < 4) {
        RTC_LOG_RATE_LIMITED(LS_WARNING) << "SplitRed length mismatch";
        return false;
      }
      const uint32_t offset = (static_cast<uint32_t>(data[pos + 1]) << 6) | (data[pos + 2] >> 2);
      header.timestamp = red_packet.timestamp - offset;
      header.payload_length = (static_cast<size_t>(data[pos + 2] & 0x03) << 8) | data[pos + 3];
      pos += 4;
    }
    headers->push_back(header);
    if (headers->size() > RedPayloadSplitter::kMaxRedBlocks) {
      RTC_LOG_RATE_LIMITED(LS_WARNING) << "SplitRed too many blocks: " << headers->size();
      return false;
    }
    if (last) break;
  }
  *header_bytes = pos;
  return true;
}

}  // namespace

bool RedPayloadSplitter::SplitRed(PacketList* packet_list) {
  bool ret = true;
  auto it = packet_list->begin();
  while (it != packet_list->end()) {
    const Packet& red_packet = *it;
    std::vector<RedHeader> headers;
    size_t header_bytes = 0;
    PacketList new_packets;
    if (ReadHeaders(red_packet, &headers, &header_bytes)) {
      const size_t size = red_packet.payload.size();
      size_t redundant_bytes = 0;
      for (size_t i = 0; i + 1 < headers.size(); ++i) redundant_bytes += headers[i].payload_length;
      // The primary block takes what is left (none when the lengths claim
      // more than the payload holds: then the last block fails below).
      const size_t used = header_bytes + redundant_bytes;
      headers.back().payload_length = used <= size ? size - used : size + 1;

      size_t pos = header_bytes;
      for (size_t i = 0; i < headers.size(); ++i) {
        const RedHeader& header = headers[i];
        if (header.payload_length > size - pos) {
          RTC_LOG_RATE_LIMITED(LS_WARNING) << "SplitRed length mismatch";
          ret = false;
          break;
        }
        Packet block;
        block.timestamp = header.timestamp;
        block.payload_type = header.payload_type;
        block.sequence_number = red_packet.sequence_number;
        block.priority.red_level = static_cast<int>(headers.size() - (i + 1));
        block.payload.SetData(red_packet.payload.data() + pos, header.payload_length);
        new_packets.push_front(std::move(block));
        pos += header.payload_length;
      }
    } else {
      ret = false;
    }
    packet_list->splice(it, std::move(new_packets));
    it = packet_list->erase(it);
  }
  return ret;
}

int RedPayloadSplitter::CheckRedPayloads(PacketList* packet_list,
                                         const DecoderDatabase& decoder_database) {
  int main_payload_type = -1;
  int num_deleted_packets = 0;
  for (auto it = packet_list->begin(); it != packet_list->end();) {
    const uint8_t payload_type = it->payload_type;
    if (decoder_database.IsDtmf(payload_type) || decoder_database.IsComfortNoise(payload_type)) {
      ++it;
      continue;
    }
    if (main_payload_type == -1) {
      main_payload_type = payload_type;
    } else if (payload_type != main_payload_type) {
      it = packet_list->erase(it);
      ++num_deleted_packets;
      continue;
    }
    ++it;
  }
  return num_deleted_packets;
}

}  // namespace webrtc
