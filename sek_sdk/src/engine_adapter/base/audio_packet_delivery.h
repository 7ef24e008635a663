#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_PACKET_DELIVERY_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_PACKET_DELIVERY_H_

// Hands a connection's received audio packets to its call: each packet cut
// into one RTP packet per frame, a frame the relay repeated and the call got
// already left out, each with the side record the call pairs the sender's
// clock by. One per connection, shared by its audio source node and its
// media receive port.
//
//   auto delivery = std::make_shared<AudioPacketDelivery>(call_entry);
//   delivery->deliverPacket(incomingAudioPacketOf(std::move(record)), ssrc);
//
// Thread: the major worker delivers; the frame hook and the frame count may
// be set and read from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/rtc_base/shared_byte_buffer.h"
#include "sek_sdk/src/engine_adapter/base/audio_frame_splitter.h"
#include "sek_sdk/src/engine_adapter/base/audio_rtp_record.h"
#include "sek_sdk/src/engine_adapter/base/call_packet_entry.h"
#include "sek_sdk/src/engine_adapter/base/media_packet_records.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

// A received relay record as the delivery takes it. The wire carries no RTP
// timestamp: the sender numbers its packets one per frame interval, so the
// sequence number times the codec's frame length stands in for it. The
// record's payload is moved, not copied.
IncomingAudioPacket incomingAudioPacketOf(AudioPacketRecord&& record);

// A bare 3-byte header goes on to the call as an empty 4-byte packet, on
// either road a received packet takes.
void normaliseBareHeader(IncomingAudioPacket* packet);

class AudioPacketDelivery {
 public:
  explicit AudioPacketDelivery(std::weak_ptr<ICallPacketReceiver> call) : call_(std::move(call)) {}
  AudioPacketDelivery(const AudioPacketDelivery&) = delete;
  AudioPacketDelivery& operator=(const AudioPacketDelivery&) = delete;

  // 0 when every frame was accepted (or there was none), -1 otherwise.
  int deliverPacket(const IncomingAudioPacket& packet, uint32_t ssrc);

  // The RTP packets a received packet holds, in order (the frame hook sees
  // each frame). A payload length below 3 or beyond the bytes present gives
  // none.
  std::vector<::rtc::SharedByteBuffer> splitPacket(const IncomingAudioPacket& packet,
                                                   uint32_t ssrc);

  // Sees each received frame's bytes; null clears it.
  void setFrameHook(std::shared_ptr<const AudioFrameSplitter::FrameHook> hook);

  uint16_t frameSequence() const { return splitter_.frameSequence(); }

 private:
  // The frame numbers of one stream delivered lately: bit i stands for
  // `newest` - i.
  struct DeliveredFrames {
    bool any = false;
    uint16_t newest = 0;
    uint64_t bits = 0;
    bool has(uint16_t sequence) const;
    void add(uint16_t sequence);
  };
  static constexpr size_t kMaxDeliveredStreams = 64;
  // Whether the stream's frame `sequence` went to the call already; marks
  // it when not.
  bool deliveredBefore(uint32_t ssrc, uint16_t sequence);

  std::weak_ptr<ICallPacketReceiver> call_;
  AudioFrameSplitter splitter_;
  std::shared_ptr<const AudioFrameSplitter::FrameHook> hook_;  // std::atomic_load/exchange only
  std::atomic<uint32_t> deliveries_{0};
  commons::Mutex delivered_mutex_;
  std::map<uint32_t, DeliveredFrames> delivered_ GUARDED_BY(delivered_mutex_);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_PACKET_DELIVERY_H_
