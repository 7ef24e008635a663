#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_RED_PAYLOAD_SPLITTER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_RED_PAYLOAD_SPLITTER_H_

// Splits RFC 2198 RED packets into one packet per block, marked with its
// redundancy level, and drops redundant blocks of another codec. Payloads
// come from the network: every header and block is bounds-checked. No state.

#include <cstddef>

#include "media_engine2/qovix/modules/audio_coding/neteq/decoder_database.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/packet.h"

namespace webrtc {

class RedPayloadSplitter {
 public:
  static constexpr size_t kMaxRedBlocks = 32;

  RedPayloadSplitter() = default;
  RedPayloadSplitter(const RedPayloadSplitter&) = delete;
  RedPayloadSplitter& operator=(const RedPayloadSplitter&) = delete;
  virtual ~RedPayloadSplitter() = default;

  // Replaces each packet of the list by its blocks, primary first. False
  // when a payload ends inside its header list, holds more than 32 blocks
  // (that packet is removed) or a block runs past the end (the blocks before
  // it are kept).
  virtual bool SplitRed(PacketList* packet_list);
  // Removes packets (other than DTMF and comfort noise) whose payload type
  // differs from the first such packet's; returns how many.
  virtual int CheckRedPayloads(PacketList* packet_list, const DecoderDatabase& decoder_database);
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_RED_PAYLOAD_SPLITTER_H_
