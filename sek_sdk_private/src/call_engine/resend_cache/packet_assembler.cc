#include "sek_sdk_private/src/call_engine/resend_cache/packet_assembler.h"

#include <utility>

#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

PacketAssembler::PacketAssembler(size_t capacity, commons::TickSource tick)
    : frames_(capacity), tick_(commons::tickSourceOr(std::move(tick))) {}

bool PacketAssembler::setFecParameters(uint8_t n, uint8_t k) {
  if (n == 0 || k >= n) return false;
  fec_n_ = n;
  fec_k_ = k;
  return true;
}

void PacketAssembler::getFecParameters(uint8_t& n, uint8_t& k) const {
  n = fec_n_;
  k = fec_k_;
}

void PacketAssembler::onFrame(const AudioFrameRef& frame) {
  if (!frame) return;
  if (kFrameOverhead + kPacketOverhead + frame->payload.size() > kMaxPacketSize) {
    commons::log(commons::kLogWarning, "PacketAssembler: large frame size %u is discarded",
                 static_cast<unsigned>(frame->payload.size()));
    return;
  }
  if (frame->payloadType != payload_type_ || frame->streamKey != stream_key_) {
    reset();
    stream_key_ = frame->streamKey;
    payload_type_ = frame->payloadType;
  }
  appendPending(frame->seq);
  frames_.put(frame->seq, frame);
  if (frame->mark == 0) flush_ = true;
}

bool PacketAssembler::assemble(AssembledPacket* out) {
  if (out == nullptr || payload_type_ == -1) return false;
  if (pending_.size() < fec_n_ && !flush_) return false;

  out->frames.clear();
  out->mark = 0;
  out->payloadType = static_cast<uint8_t>(payload_type_ & 0xFF);
  uint32_t room = kMaxPacketSize - kPacketOverhead;
  int taken = 0;
  int skipped = 0;
  const uint64_t now = tick_();
  for (uint16_t seq : pending_) {
    if (taken >= fec_n_ && !flush_) break;
    AudioFrameRef* found = frames_.find(seq);
    if (found == nullptr || !*found) {
      ++skipped;
      continue;
    }
    AudioFrameRecord& frame = **found;
    // An unmarked frame goes out once.
    if (frame.mark == 0 && frame.sentTime != 0) {
      ++skipped;
      continue;
    }
    const uint32_t needed = kFrameOverhead + static_cast<uint32_t>(frame.payload.size());
    if (needed > room) break;
    if (frame.mark != 0) out->mark = frame.mark;
    if (frame.sentTime == 0) frame.sentTime = now;
    out->frames.push_back(*found);
    room -= needed;
    ++taken;
  }

  // The last fecK frames taken stay pending for the next packet.
  int advance = skipped + taken;
  const int stride = static_cast<int>(fec_n_) - static_cast<int>(fec_k_);
  if (advance > stride) advance = stride;
  if (flush_) {
    clearPending();
    flush_ = false;
  } else {
    for (; advance > 0 && !pending_.empty(); --advance) popPending();
  }
  out->streamKey = stream_key_;
  out->size = static_cast<uint16_t>(kMaxPacketSize - room);
  return taken > 0;
}

bool PacketAssembler::resend(const std::set<uint16_t>& requested,
                             std::vector<AssembledPacket>* out) {
  if (out == nullptr) return false;
  clearFrames(out);
  // No request can name more frames than are kept; larger ones are junk.
  if (requested.empty() || requested.size() > frames_.capacity()) return false;
  const uint16_t last = *requested.rbegin();
  const AudioFrameRef* last_frame = frames_.find(last);
  const AudioFrameRef* following = frames_.find(static_cast<uint16_t>(last + 1));
  if (last_frame == nullptr || following == nullptr || !*last_frame || !*following) return false;
  if ((*following)->mark == 0 &&
      static_cast<uint32_t>((*following)->timestamp - (*last_frame)->timestamp) >
          kMaxResendTimestampGap) {
    return false;
  }
  // A number without a frame would count towards a packet's advance without
  // being sent, so the frames after it would go out once more per such
  // number; it is left out.
  for (uint16_t seq : requested) {
    if (frames_.contains(seq)) appendPending(seq);
  }
  for (;;) {
    AssembledPacket packet;
    if (!assemble(&packet)) break;
    out->push_back(std::move(packet));
  }
  return !out->empty();
}

void PacketAssembler::dropStale(uint64_t now_ms) {
  frames_.eraseExpired(
      [now_ms](uint16_t, const AudioFrameRef& frame) {
        return !frame || frame->sentTime + kStaleAfterMs <= now_ms;
      },
      /*stop_at_kept=*/true);
}

void PacketAssembler::reset() {
  frames_.clear();
  payload_type_ = -1;
  flush_ = false;
  clearPending();
}

void PacketAssembler::clearFrames(std::vector<AssembledPacket>* packets) {
  if (packets != nullptr) packets->clear();
}

void PacketAssembler::appendPending(uint16_t seq) {
  if (pending_set_.insert(seq).second) pending_.push_back(seq);
}

void PacketAssembler::popPending() {
  pending_set_.erase(pending_.front());
  pending_.pop_front();
}

void PacketAssembler::clearPending() {
  pending_.clear();
  pending_set_.clear();
}

}  // namespace rtc
}  // namespace qovix
