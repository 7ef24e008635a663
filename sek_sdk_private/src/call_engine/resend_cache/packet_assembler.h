#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RESEND_CACHE_PACKET_ASSEMBLER_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RESEND_CACHE_PACKET_ASSEMBLER_H_

// Groups outgoing audio frames into media-relay packets of at most 1200
// bytes, keeps the frames it sent for a while, and packs requested frames
// again when the server asks for them.
//
//   PacketAssembler assembler(300);
//   assembler.setFecParameters(3, 1);   // 3 frames a packet, 1 repeated
//   assembler.onFrame(frame);
//   AssembledPacket packet;
//   if (assembler.assemble(&packet)) send(packet);
//
// (n, k) = (fecN, fecK): a packet waits for n pending frames and carries
// them; the last k of them stay pending and ride again in the next packet.
// A frame with mark 0 is sent at once (it flushes what is pending) and never
// again. Frames leave the cache by eviction, 3000 ms after they went out
// (dropStale) or by reset.
//
// Thread: the major worker (the call manager and the media-relay client over
// UDP); no locks.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <vector>

#include "sek_sdk/src/utils/system/tick_source.h"
#include "sek_sdk_private/src/call_engine/resend_cache/sequence_cache.h"
#include "sek_sdk_private/src/call_types/audio_frame_record.h"

namespace qovix {
namespace rtc {

// One media-relay audio packet; the channel protocol writes it to the wire.
struct AssembledPacket {
  // The nonzero mark of the last marked frame taken; 0 when none.
  uint8_t mark = 0;
  uint8_t payloadType = 0;
  uint16_t streamKey = 0;
  // Bytes used: 33 + the sum over the frames of (13 + payload length).
  uint16_t size = 0;
  // In the order taken.
  std::vector<AudioFrameRef> frames;
};

class PacketAssembler {
 public:
  static constexpr uint32_t kMaxPacketSize = 1200;
  // Room the wire format takes per packet and per frame.
  static constexpr uint32_t kPacketOverhead = 33;
  static constexpr uint32_t kFrameOverhead = 13;
  // A frame leaves the cache this long after it first went out.
  static constexpr uint64_t kStaleAfterMs = 3000;
  // Largest timestamp step to an unmarked frame after the last requested one.
  static constexpr uint32_t kMaxResendTimestampGap = 6400;

  // A cache of `capacity` frames (300 with audio resend, else 1); `tick`
  // stamps sentTime (default tickMs).
  explicit PacketAssembler(size_t capacity, commons::TickSource tick = nullptr);
  PacketAssembler(const PacketAssembler&) = delete;
  PacketAssembler& operator=(const PacketAssembler&) = delete;

  // Takes (n, k) when n > 0 and k < n; false and nothing changed otherwise.
  bool setFecParameters(uint8_t n, uint8_t k);
  void getFecParameters(uint8_t& n, uint8_t& k) const;

  // Takes an outgoing frame. A payload over 1154 bytes (it would not fit a
  // packet) is dropped with a warning; a new payload type or stream key
  // starts afresh (reset) before the frame is taken.
  void onFrame(const AudioFrameRef& frame);
  // Builds the next packet into `out`; true when it holds a frame. False
  // without touching anything while fewer than fecN frames wait (unless a
  // flush is due), before the first frame, or for a null `out`.
  bool assemble(AssembledPacket* out);
  // Packs the requested frames (ascending) again into `out`, emptied first;
  // true when `out` holds a packet. Refused (false) when the request holds
  // more numbers than the cache can, when the highest number M or M + 1 is
  // not cached, or when M + 1 is unmarked and its timestamp lies more than
  // 6400 beyond M's. Numbers without a cached frame are passed over.
  bool resend(const std::set<uint16_t>& requested, std::vector<AssembledPacket>* out);
  // Drops the oldest frames while they went out 3000 ms or more before
  // `nowMs`; a frame never sent goes once it is the oldest.
  void dropStale(uint64_t now_ms);
  // Forgets every frame and the current stream.
  void reset();
  // Empties `packets`, releasing their frame references.
  static void clearFrames(std::vector<AssembledPacket>* packets);

  size_t cachedFrameCount() const { return frames_.size(); }
  size_t pendingCount() const { return pending_.size(); }
  // -1 before the first frame.
  int32_t payloadType() const { return payload_type_; }
  uint16_t streamKey() const { return stream_key_; }

 private:
  void appendPending(uint16_t seq);
  void popPending();
  void clearPending();

  SequenceCache<AudioFrameRef> frames_;
  int32_t payload_type_ = -1;
  uint16_t stream_key_ = 0;
  uint8_t fec_n_ = 1;
  uint8_t fec_k_ = 0;
  // Numbers of frames waiting to go out, oldest first; pending_set_ holds the
  // same numbers.
  std::deque<uint16_t> pending_;
  std::set<uint16_t> pending_set_;
  // The next packet goes out without waiting for fecN frames.
  bool flush_ = false;
  commons::TickSource tick_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RESEND_CACHE_PACKET_ASSEMBLER_H_
