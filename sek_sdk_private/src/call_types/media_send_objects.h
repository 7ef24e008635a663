#ifndef SEK_SDK_PRIVATE_SRC_CALL_TYPES_MEDIA_SEND_OBJECTS_H_
#define SEK_SDK_PRIVATE_SRC_CALL_TYPES_MEDIA_SEND_OBJECTS_H_

// The send-side media objects the call manager creates at its media set-up:
// the audio frame assembler and the audio and video resend caches. They are
// built in the resend-cache library, which itself builds on the call engine,
// so the call manager reaches them through these interfaces and the makers
// its CallServices carry (defaultMediaSendMakers() gives the real ones).
//
//   std::unique_ptr<IAudioFrameAssembler> assembler = makers.makeAssembler(300);
//   assembler->onFrame(frame);
//   AudioPacketList list;
//   if (assembler->assemble(list)) linkManager->sendAudioPackets(list);
//
// Thread: the major worker.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "sek_sdk/src/engine_adapter/base/media_packet_records.h"
#include "sek_sdk/src/engine_adapter/base/packet_filter.h"
#include "sek_sdk_private/src/call_types/audio_frame_record.h"
#include "sek_sdk_private/src/call_types/media_encryption_interface.h"
#include "sek_sdk_private/src/call_types/sent_audio_cache_view.h"

namespace qovix {
namespace rtc {

// A filter the call manager owns (the chains only borrow filters).
template <typename Packet>
class IOwnedPacketFilter : public IPacketFilter<Packet> {
 public:
  ~IOwnedPacketFilter() override = default;
};

// Groups outgoing audio frames into media-relay audio packet lists; the
// frames it keeps are the call's sent-audio cache, which packs requested
// ones again into resend groups.
class IAudioFrameAssembler : public ISentAudioCache {
 public:
  ~IAudioFrameAssembler() override = default;
  // (n, k): n frames a packet, the last k of them repeated in the next one.
  virtual bool setFecParameters(uint8_t n, uint8_t k) = 0;
  virtual void onFrame(const AudioFrameRecord& frame) = 0;
  // The next packet list into `out`; false when none is due.
  virtual bool assemble(AudioPacketList& out) = 0;
  // Forgets frames that went out long enough before `now_ms`.
  virtual void dropStale(uint64_t now_ms) = 0;
  // Forgets every frame and the current stream.
  virtual void reset() = 0;
};

// Copies of the relayed audio packets the call sends one by one (without the
// assembler); it never consumes a packet. The copies a peer asks for come
// back as resend groups, consecutive packets together as far as one
// media-relay packet holds them.
class IAudioResendCache : public IOwnedPacketFilter<AudioPacketRecord>, public ISentAudioCache {
 public:
  ~IAudioResendCache() override = default;
};

// What the payload probe made of the packets that left the resend history:
// the largest payload that got through without a request, the loss ratio up
// to that size, the lost packets above it and the share of sizes up to it
// that lost less than they sent.
struct PayloadProbeResult {
  uint32_t maxSize = 0;
  float lossSmall = 0;
  uint32_t lostLarge = 0;
  float coverageSmall = 0;
};

// Copies of sent video packets for the servers' resend requests, with the
// payload probe's statistics by packet size.
class IVideoResendCache : public IOwnedPacketFilter<VideoPacketRecord> {
 public:
  // The stored copy of (stream, sequence), or null.
  virtual const VideoPacketRecord* find(uint8_t stream, uint16_t sequence) const = 0;
  // A copy for a resend (the stream is out.streamType); counts the request
  // for the probe. False when it is not stored.
  virtual bool fetchForResend(uint16_t sequence, VideoPacketRecord& out) = 0;
  // The packet `sequence` of `stream` arrived at the server.
  virtual void markDelivered(uint8_t stream, uint16_t sequence) = 0;
  // False while nothing is known to have got through.
  virtual bool compute(PayloadProbeResult& out) const = 0;
  // Forgets the stored copies; the statistics stay.
  virtual void clearAll() = 0;
  // Forgets the statistics; the copies stay.
  virtual void resetStats() = 0;
  // While off, no statistics are gathered.
  virtual void setTracking(bool on) = 0;
  virtual bool tracking() const = 0;
};

struct MediaSendMakers {
  // A cache of `capacity` frames (300 with audio resend, else 1).
  std::function<std::unique_ptr<IAudioFrameAssembler>(size_t capacity)> makeAssembler;
  // Keeps copies of relayed audio packets; never consumes one.
  std::function<std::unique_ptr<IAudioResendCache>()> makeAudioResendCache;
  std::function<std::unique_ptr<IVideoResendCache>()> makeVideoResendCache;
  // The media encryption filter of a call with a master key; empty: such a
  // call drops its media (it never runs in the clear).
  std::function<std::unique_ptr<IMediaEncryption>(MediaEncryptionSettings settings)> makeEncryption;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_TYPES_MEDIA_SEND_OBJECTS_H_
