#include "sek_sdk_private/src/call_engine/resend_cache/media_send_makers.h"

#include <set>
#include <utility>
#include <vector>

#include "sek_sdk_private/src/call_engine/packet_encryption/packet_encryption.h"
#include "sek_sdk_private/src/call_engine/resend_cache/packet_assembler.h"
#include "sek_sdk_private/src/call_engine/resend_cache/payload_probe_stats.h"
#include "sek_sdk_private/src/call_engine/resend_cache/sent_packet_cache.h"

namespace qovix {
namespace rtc {
namespace {

void toPacketRecords(const AssembledPacket& packet, std::vector<AudioPacketRecord>& out) {
  out.clear();
  out.reserve(packet.frames.size());
  for (const AudioFrameRef& frame : packet.frames) {
    AudioPacketRecord record;
    record.sequence = frame->seq;
    record.timestamp = static_cast<uint16_t>(frame->timestamp);
    record.codec = packet.payloadType;
    record.word = frame->mark;
    record.payload = frame->payload;
    record.relay = true;
    out.push_back(std::move(record));
  }
}

class AssemblerAdapter : public IAudioFrameAssembler {
 public:
  AssemblerAdapter(size_t capacity, commons::TickSource tick)
      : assembler_(capacity, std::move(tick)) {}

  bool setFecParameters(uint8_t n, uint8_t k) override { return assembler_.setFecParameters(n, k); }
  void onFrame(const AudioFrameRecord& frame) override {
    // The assembler keeps frames by reference until they leave its cache.
    assembler_.onFrame(std::make_shared<AudioFrameRecord>(frame));
  }
  bool assemble(AudioPacketList& out) override {
    AssembledPacket packet;
    if (!assembler_.assemble(&packet)) return false;
    out.uid = 0;
    out.groupWord = packet.streamKey;
    out.byteSize = packet.size;
    out.origin = kOriginLocal;
    toPacketRecords(packet, out.packets);
    if (!out.packets.empty()) out.lastSequence = out.packets.back().sequence;
    return true;
  }
  void lookupSentAudio(const std::set<uint16_t>& sequences,
                       std::vector<SentAudioGroup>& groups) override {
    std::vector<AssembledPacket> packets;
    if (!assembler_.resend(sequences, &packets)) return;
    for (const AssembledPacket& packet : packets) {
      SentAudioGroup group;
      group.key = packet.streamKey;
      // Every frame of a packet carries the packet's payload type.
      group.flags = packet.payloadType;
      toPacketRecords(packet, group.packets);
      groups.push_back(std::move(group));
    }
    PacketAssembler::clearFrames(&packets);
  }
  void dropStale(uint64_t now_ms) override { assembler_.dropStale(now_ms); }
  void reset() override { assembler_.reset(); }

 private:
  PacketAssembler assembler_;
};

class AudioResendFilter : public IAudioResendCache {
 public:
  int filter(AudioPacketRecord& packet) override {
    CachedAudioPacket copy;
    copy.sendTime = packet.receiveMs;
    copy.timestamp = packet.timestamp;
    copy.seq = packet.sequence;
    copy.mark = packet.relay ? 1 : 0;
    copy.flags = packet.codec;
    copy.word = packet.word;
    // Only copies that the cache keeps pay for the payload.
    if (copy.mark != 0 && packet.payload.size() <= kMaxCachedPayload) copy.payload = packet.payload;
    return cache_.store(copy);
  }
  void lookupSentAudio(const std::set<uint16_t>& sequences,
                       std::vector<SentAudioGroup>& groups) override {
    // A group holds what one media-relay packet of the assembler would.
    constexpr uint32_t kRoom = PacketAssembler::kMaxPacketSize - PacketAssembler::kPacketOverhead;
    SentAudioGroup group;
    uint32_t used = 0;
    int32_t last = -2;
    for (uint16_t seq : sequences) {
      const CachedAudioPacket* copy = cache_.find(seq);
      if (copy == nullptr) continue;
      const uint32_t needed =
          PacketAssembler::kFrameOverhead + static_cast<uint32_t>(copy->payload.size());
      // Packets go together while they follow one another with the same
      // codec and fit.
      if (!group.packets.empty() &&
          (seq != last + 1 || copy->flags != group.flags || used + needed > kRoom)) {
        groups.push_back(std::move(group));
        group = SentAudioGroup();
        used = 0;
      }
      AudioPacketRecord record;
      record.sequence = copy->seq;
      record.timestamp = static_cast<uint16_t>(copy->timestamp);
      record.codec = copy->flags;
      record.word = copy->word;
      record.payload = copy->payload;
      record.relay = true;
      group.flags = copy->flags;
      group.packets.push_back(std::move(record));
      used += needed;
      last = seq;
    }
    if (!group.packets.empty()) groups.push_back(std::move(group));
  }

 private:
  AudioResendCache cache_;
};

}  // namespace

MediaSendMakers defaultMediaSendMakers(const commons::TickSource& tick) {
  MediaSendMakers makers;
  makers.makeAssembler = [tick](size_t capacity) -> std::unique_ptr<IAudioFrameAssembler> {
    return std::make_unique<AssemblerAdapter>(capacity, tick);
  };
  makers.makeAudioResendCache = []() -> std::unique_ptr<IAudioResendCache> {
    return std::make_unique<AudioResendFilter>();
  };
  makers.makeVideoResendCache = []() -> std::unique_ptr<IVideoResendCache> {
    return std::make_unique<PayloadProbeStats>();
  };
  makers.makeEncryption =
      [](MediaEncryptionSettings settings) -> std::unique_ptr<IMediaEncryption> {
    return std::make_unique<PacketEncryption>(std::move(settings));
  };
  return makers;
}

}  // namespace rtc
}  // namespace qovix
