#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_H_

// The base of every RTCP packet kind. A packet knows its exact size on the
// wire (BlockLength) and writes itself into a caller's buffer (Create);
// Build serialises it (or, for a compound packet, everything appended to it)
// into buffers of at most `max_length` bytes and hands each finished buffer
// to a callback:
//
//   rtcp::ReceiverReport rr;
//   rr.SetSenderSsrc(ssrc);
//   rr.Build(1200, [&](rtc::ArrayView<const uint8_t> packet) {
//     transport->SendRtcp(packet.data(), packet.size());
//   });
//
// Writers never set the padding bit. Build uses one 1500-byte stack buffer
// and allocates nothing. Packets are values used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "media_engine2/webrtc/rtc_base/array_view.h"
#include "media_engine2/webrtc/rtc_base/buffer.h"

namespace webrtc {
namespace rtcp {

// A non-owning reference to a callable taking the view of one finished
// buffer. It is called synchronously; the view is valid during the call
// only, so the callee copies what it keeps.
class PacketReadyCallback {
 public:
  template <typename F,
            typename = std::enable_if_t<!std::is_same<std::decay_t<F>, PacketReadyCallback>::value>>
  PacketReadyCallback(F&& callable)  // NOLINT: implicit by design, like a function reference
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
        call_([](void* object, rtc::ArrayView<const uint8_t> packet) {
          (*static_cast<std::remove_reference_t<F>*>(object))(packet);
        }) {}

  void operator()(rtc::ArrayView<const uint8_t> packet) const { call_(object_, packet); }

 private:
  void* object_;
  void (*call_)(void*, rtc::ArrayView<const uint8_t>);
};

class RtcpPacket {
 public:
  // The size of the one working buffer of Build, and so the largest
  // `max_length` it accepts.
  static constexpr size_t kMaxBuildLength = 1500;
  static constexpr size_t kHeaderLength = 4;

  virtual ~RtcpPacket() = default;

  // The exact number of bytes Create writes, header included; a multiple
  // of 4.
  virtual size_t BlockLength() const = 0;

  // Writes the packet at `packet` + `*index` and advances `*index`. When
  // the packet does not fit behind what the buffer holds, the buffer is
  // handed to `callback` first and the packet starts a fresh one. False
  // when it cannot fit even into an empty buffer of `max_length` bytes.
  virtual bool Create(uint8_t* packet, size_t* index, size_t max_length,
                      PacketReadyCallback callback) const = 0;

  // Serialises into buffers of at most `max_length` bytes, delivered in
  // order through `callback`. False when `max_length` is above 1500 (an
  // error line; nothing is delivered), when a packet cannot fit into an
  // empty buffer (buffers delivered before stay delivered) or when nothing
  // was written.
  bool Build(size_t max_length, PacketReadyCallback callback) const;

  // The whole packet in one buffer of BlockLength bytes, whatever its
  // size. Allocates; meant for tests and tools.
  rtc::Buffer Build() const;

 protected:
  RtcpPacket() = default;

  // Delivers the `*index` bytes written so far and starts a fresh buffer.
  // False when the buffer is empty, so nothing can be flushed.
  static bool OnBufferFull(uint8_t* packet, size_t* index, PacketReadyCallback callback);

  // Flushes the buffer until BlockLength bytes fit behind `*index`; false
  // when they cannot fit into an empty buffer either.
  bool MakeRoom(uint8_t* packet, size_t* index, size_t max_length,
                PacketReadyCallback callback) const;

  // The header's length field: BlockLength in 32-bit words minus one.
  size_t HeaderLength() const;

  // Writes the 4-byte common header (version 2, padding bit clear).
  static void CreateHeader(size_t count_or_format, uint8_t packet_type, size_t length,
                           uint8_t* buffer, size_t* pos);
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_H_
