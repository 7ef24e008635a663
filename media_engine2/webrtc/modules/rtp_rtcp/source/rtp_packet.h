#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_PACKET_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_PACKET_H_

// An RTP packet as the engine builds and parses it: the fixed header, CSRCs,
// a header-extension block in the one-byte (0xBEDE) or two-byte (0x1000)
// form, payload and RTP padding, all in one copy-on-write buffer. Copies
// share the bytes until one of them writes, so a copy handed to a queue or a
// history never changes when the original is written afterwards.
//
// Building goes in this order: SSRC and CSRCs, extensions, payload, padding:
//
//   RtpPacket packet(map);
//   packet.SetPayloadType(96);
//   packet.SetSsrc(0x1234);
//   packet.SetExtension<TransportSequenceNumber>(17);
//   uint8_t* payload = packet.AllocatePayload(size);
//
// A packet belongs to one thread at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extension_map.h"
#include "media_engine2/webrtc/rtc_base/array_view.h"
#include "media_engine2/webrtc/rtc_base/shared_byte_buffer.h"

namespace webrtc {

class RtpPacket {
 public:
  static constexpr size_t kFixedHeaderSize = 12;
  static constexpr size_t kMaxCsrcs = 15;
  static constexpr size_t kDefaultCapacity = 1500;
  static constexpr uint16_t kOneByteProfile = 0xBEDE;
  static constexpr uint16_t kTwoByteProfile = 0x1000;

  // One element of the extension block, recorded by wire id.
  struct ExtensionEntry {
    uint8_t id;
    uint8_t length;
    uint16_t offset;  // of the value, from the packet start
  };

  // An empty packet (twelve header bytes, version 2) with a default map.
  RtpPacket();
  // With a copy of `extensions`.
  explicit RtpPacket(const RtpHeaderExtensionMap& extensions);
  RtpPacket(const RtpHeaderExtensionMap& extensions, size_t capacity);
  RtpPacket(const RtpPacket&);
  RtpPacket(RtpPacket&&) noexcept;
  RtpPacket& operator=(const RtpPacket&);
  RtpPacket& operator=(RtpPacket&&) noexcept;
  ~RtpPacket();

  // Parses and copies the bytes. Any failure leaves the packet empty.
  bool Parse(const uint8_t* data, size_t size);
  bool Parse(rtc::ArrayView<const uint8_t> data) { return Parse(data.data(), data.size()); }
  // Parses `buffer` and, on success, takes it without copying. A borrowed
  // buffer (SharedByteBuffer::Borrow) is read in place: the lender keeps the
  // bytes until the packet is parsed again, cleared or destroyed, while
  // copies of the packet own copies of them.
  bool Parse(rtc::SharedByteBuffer buffer);

  // Replaces the packet's map. Elements are kept by wire id, so a parsed
  // packet can learn its stream's map afterwards.
  void SetExtensionMap(const RtpHeaderExtensionMap& extensions) { extensions_ = extensions; }
  const RtpHeaderExtensionMap& ExtensionMap() const { return extensions_; }

  // Back to an empty packet; the capacity stays. A packet over borrowed
  // bytes lets go of them without reading them and shares a constant empty
  // header instead, with no room beyond it (for a receive path that only
  // parses into the packet: nothing is allocated).
  void Clear();

  // Copies the header (fields, map, elements and header bytes) of `other`;
  // payload and padding become empty.
  void CopyFrom(const RtpPacket& other);

  bool Marker() const { return marker_; }
  uint8_t PayloadType() const { return payload_type_; }
  uint16_t SequenceNumber() const { return sequence_number_; }
  uint32_t Timestamp() const { return timestamp_; }
  uint32_t Ssrc() const { return ssrc_; }
  std::vector<uint32_t> Csrcs() const;

  size_t headers_size() const { return payload_offset_; }
  size_t payload_size() const { return payload_size_; }
  size_t padding_size() const { return padding_size_; }
  rtc::ArrayView<const uint8_t> payload() const {
    return rtc::ArrayView<const uint8_t>(data() + payload_offset_, payload_size_);
  }
  size_t size() const { return payload_offset_ + payload_size_ + padding_size_; }
  size_t capacity() const { return buffer_.capacity(); }
  size_t FreeCapacity() const { return capacity() - size(); }
  const uint8_t* data() const { return buffer_.cdata(); }
  const rtc::SharedByteBuffer& Buffer() const { return buffer_; }
  // The elements present, in order of appearance.
  const std::vector<ExtensionEntry>& ExtensionEntries() const { return extension_entries_; }

  // Each writes the field and its header bytes.
  void SetMarker(bool marker);
  void SetPayloadType(uint8_t payload_type);
  void SetSequenceNumber(uint16_t sequence_number);
  void SetTimestamp(uint32_t timestamp);
  void SetSsrc(uint32_t ssrc);
  // Only before extensions, payload and padding, and with at most 15 values;
  // otherwise answers false and changes nothing.
  bool SetCsrcs(rtc::ArrayView<const uint32_t> csrcs);

  // Whether the kind has an id in the map and a non-empty element.
  bool HasExtension(RtpExtensionType type) const;
  template <typename Extension>
  bool HasExtension() const {
    return HasExtension(Extension::kType);
  }
  // The value of the kind's element; empty when absent.
  rtc::ArrayView<const uint8_t> FindExtension(RtpExtensionType type) const;
  // The value of the element with wire id `id`; empty when absent. Inline
  // for a receive path that keeps its stream's ids.
  rtc::ArrayView<const uint8_t> FindExtensionById(uint8_t id) const {
    const ExtensionEntry* entry = FindEntry(id);
    if (entry == nullptr || entry->length == 0) return {};
    return rtc::ArrayView<const uint8_t>(data() + entry->offset, entry->length);
  }

  template <typename Extension, typename... Values>
  bool GetExtension(Values... values) const {
    const auto raw = FindExtension(Extension::kType);
    return !raw.empty() && Extension::Parse(raw, values...);
  }
  template <typename Extension, typename... Values>
  bool SetExtension(const Values&... values) {
    // A size of 0 marks a value the kind cannot write; refusing it here
    // leaves the packet unchanged.
    const size_t value_size = Extension::ValueSize(values...);
    if (value_size == 0) return false;
    const auto buffer = AllocateExtension(Extension::kType, value_size);
    return !buffer.empty() && Extension::Write(buffer, values...);
  }
  // Allocates the kind's fixed size, zero-filled, to be written later.
  template <typename Extension>
  bool ReserveExtension() {
    const auto buffer = AllocateExtension(Extension::kType, Extension::kValueSizeBytes);
    if (buffer.empty()) return false;
    for (uint8_t& byte : buffer) byte = 0;
    return true;
  }

  // Writable room for the kind's value, empty on refusal (length outside
  // 1-255, two-byte form without the map's leave, kind not registered, or
  // the refusals of AllocateExtensionById).
  rtc::ArrayView<uint8_t> AllocateExtension(RtpExtensionType type, size_t length);
  // Writable room for an element with wire id `id`: the present element
  // when its length matches, else a new element (not after payload or
  // padding), promoting a one-byte block to the two-byte form when needed.
  rtc::ArrayView<uint8_t> AllocateExtensionById(uint8_t id, size_t length);

  // Drops any payload and makes room for `size_bytes`; null when the
  // capacity is too small.
  uint8_t* AllocatePayload(size_t size_bytes);
  // Sets the payload size keeping its first bytes; null when it does not fit.
  // Drops padding.
  uint8_t* SetPayloadSize(size_t size_bytes);
  // Zero bytes then the count as the last byte; 0 clears P. False when the
  // capacity is too small.
  bool SetPadding(size_t padding_size);

 private:
  bool ParseBuffer(const uint8_t* data, size_t size);
  size_t ExtensionsOffset() const;
  // The element with wire id `id`, or null.
  const ExtensionEntry* FindEntry(uint8_t id) const {
    for (const ExtensionEntry& entry : extension_entries_) {
      if (entry.id == id) return &entry;
    }
    return nullptr;
  }
  // Rewrites a one-byte block in the two-byte form.
  void PromoteToTwoByteForm();
  // Writes the block's length field and zero fill for `extensions_size_`
  // and moves the payload offset behind it.
  void FinishExtensionBlock();
  uint8_t* WriteAt(size_t offset) { return buffer_.MutableData() + offset; }

  bool marker_;
  uint8_t payload_type_;
  uint8_t padding_size_;
  uint16_t sequence_number_;
  uint32_t timestamp_;
  uint32_t ssrc_;
  size_t payload_offset_;
  size_t payload_size_;
  RtpHeaderExtensionMap extensions_;
  std::vector<ExtensionEntry> extension_entries_;
  size_t extensions_size_;
  rtc::SharedByteBuffer buffer_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_PACKET_H_
