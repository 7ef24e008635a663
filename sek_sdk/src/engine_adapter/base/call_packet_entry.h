#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_BASE_CALL_PACKET_ENTRY_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_BASE_CALL_PACKET_ENTRY_H_

// The media-engine call's packet entry as the audio and video network source
// nodes call it: a received RTP or RTCP packet with the record that travels
// with it, handed to the call's PacketReceiver.
//
//   CallPacketEntry entry(call->Receiver(), call);   // keeps `call` alive
//   entry.deliverPacket(kMediaAudio, rtp, -1, &info);
//
// The call parses the bytes in place for the length of the delivery, so a
// packet is not copied on its way in.
//
// Thread: any; the call takes its own locks.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "media_engine2/webrtc/call/packet_receiver.h"
#include "media_engine2/webrtc/rtc_base/shared_byte_buffer.h"

namespace qovix {
namespace rtc {

// The record that travels with a received packet into the call.
struct ReceivedPacketInfo {
  bool syncFlag = false;
  uint16_t syncClock = 0;
  std::string syncGroupName;
  // Set on delivery; the call gets it as its 64-bit receive time.
  int64_t arrivalTimeMs = 0;
  // The playout delay bounds a video stream asks of the call (-1: none).
  int32_t playoutMinOverrideMs = -1;
  int32_t playoutMaxOverrideMs = -1;
  // The packet's frame descriptor from its relay record; the defaults mean
  // no frame FEC. With frame FEC (mode 2) the receive stream places the
  // packet by its index in a group of `fecGroupSize` packets, the last
  // `fecCount` of them parity. -1: no frame number.
  int32_t frameNumber = -1;
  uint16_t fecIndex = 0;
  uint8_t frameKind = 0;
  uint8_t fecMode = 0;
  int32_t fecGroupSize = 0;
  int32_t fecCount = 0;
};

// The call's packet entry. Media type 0 any, 1 audio, 2 video; packet time
// in microseconds, -1 for none. 0 delivered, non-zero otherwise.
class ICallPacketReceiver {
 public:
  virtual int deliverPacket(int media_type, const ::rtc::SharedByteBuffer& packet,
                            int64_t packet_time_us, const ReceivedPacketInfo* info) = 0;

 protected:
  virtual ~ICallPacketReceiver() = default;
};

// The call's side information for a received packet's record: the frame
// descriptor, the playout-delay overrides, the sync fields and the 64-bit
// arrival time split into its low and high 32-bit halves. An audio
// record leaves the video fields at their defaults, which the call ignores.
webrtc::PacketSideInfo packetSideInfoOf(const ReceivedPacketInfo& info);

// One entry type for both media; each source node's owner makes its own.
// `owner`, when set, keeps the receiver alive as long as the entry.
class CallPacketEntry final : public ICallPacketReceiver {
 public:
  explicit CallPacketEntry(webrtc::PacketReceiver* receiver,
                           std::shared_ptr<const void> owner = nullptr)
      : receiver_(receiver), owner_(std::move(owner)) {}
  int deliverPacket(int media_type, const ::rtc::SharedByteBuffer& packet, int64_t packet_time_us,
                    const ReceivedPacketInfo* info) override;

 private:
  webrtc::PacketReceiver* const receiver_;
  const std::shared_ptr<const void> owner_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_BASE_CALL_PACKET_ENTRY_H_
