#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {

constexpr uint8_t kVersion = 2;
constexpr uint8_t kPaddingBit = 0x20;
constexpr uint8_t kExtensionBit = 0x10;
constexpr uint8_t kCsrcCountMask = 0x0F;
constexpr uint8_t kOneByteReservedId = 15;
constexpr size_t kExtensionBlockHeadSize = 4;
constexpr size_t kMaxOffset = 0xFFFF;

// The header of an empty packet: version 2, every other field 0.
constexpr uint8_t kEmptyHeader[12] = {kVersion << 6};

size_t RoundUp4(size_t n) { return (n + 3) & ~size_t{3}; }

bool IsWithin(const uint8_t* p, const uint8_t* begin, size_t size) {
  std::less<const uint8_t*> less;
  return begin != nullptr && !less(p, begin) && less(p, begin + size);
}

}  // namespace

RtpPacket::RtpPacket() : RtpPacket(RtpHeaderExtensionMap(), kDefaultCapacity) {}

RtpPacket::RtpPacket(const RtpHeaderExtensionMap& extensions)
    : RtpPacket(extensions, kDefaultCapacity) {}

RtpPacket::RtpPacket(const RtpHeaderExtensionMap& extensions, size_t capacity)
    : extensions_(extensions), buffer_(size_t{0}, std::max(capacity, kFixedHeaderSize)) {
  Clear();
}

RtpPacket::RtpPacket(const RtpPacket&) = default;
RtpPacket::RtpPacket(RtpPacket&&) noexcept = default;
RtpPacket& RtpPacket::operator=(const RtpPacket&) = default;
RtpPacket& RtpPacket::operator=(RtpPacket&&) noexcept = default;
RtpPacket::~RtpPacket() = default;

void RtpPacket::Clear() {
  marker_ = false;
  payload_type_ = 0;
  padding_size_ = 0;
  sequence_number_ = 0;
  timestamp_ = 0;
  ssrc_ = 0;
  payload_offset_ = kFixedHeaderSize;
  payload_size_ = 0;
  extension_entries_.clear();
  extensions_size_ = 0;
  if (buffer_.IsBorrowed()) {
    buffer_ = rtc::SharedByteBuffer::Borrow(kEmptyHeader, kFixedHeaderSize);
    return;
  }
  buffer_.SetSize(kFixedHeaderSize);
  uint8_t* header = buffer_.MutableData();
  memset(header, 0, kFixedHeaderSize);
  header[0] = kVersion << 6;
}

bool RtpPacket::Parse(const uint8_t* data, size_t size) {
  if (data == nullptr || !ParseBuffer(data, size)) {
    Clear();
    return false;
  }
  // Shared storage is left to its other holders; input that lies in this
  // packet's own storage is copied out before the storage changes.
  if (buffer_.IsShared() || IsWithin(data, buffer_.cdata(), buffer_.capacity())) {
    rtc::SharedByteBuffer fresh(size, std::max(buffer_.capacity(), size));
    memcpy(fresh.MutableData(), data, size);
    buffer_ = std::move(fresh);
  } else {
    buffer_.SetSize(size);
    memcpy(buffer_.MutableData(), data, size);
  }
  return true;
}

bool RtpPacket::Parse(rtc::SharedByteBuffer buffer) {
  if (buffer.cdata() == nullptr || !ParseBuffer(buffer.cdata(), buffer.size())) {
    Clear();
    return false;
  }
  buffer_ = std::move(buffer);
  return true;
}

bool RtpPacket::ParseBuffer(const uint8_t* data, size_t size) {
  if (size < kFixedHeaderSize || (data[0] >> 6) != kVersion) return false;
  const bool has_padding = (data[0] & kPaddingBit) != 0;
  const bool has_extension = (data[0] & kExtensionBit) != 0;
  const size_t number_of_csrcs = data[0] & kCsrcCountMask;
  marker_ = (data[1] & 0x80) != 0;
  payload_type_ = data[1] & 0x7F;
  sequence_number_ = ReadBigEndian16(data + 2);
  timestamp_ = ReadBigEndian32(data + 4);
  ssrc_ = ReadBigEndian32(data + 8);
  payload_offset_ = kFixedHeaderSize + 4 * number_of_csrcs;
  if (size < payload_offset_) return false;

  padding_size_ = 0;
  if (has_padding) {
    padding_size_ = data[size - 1];
    if (padding_size_ == 0) {
      RTC_LOG_RATE_LIMITED(LS_WARNING) << "Padding was set, but padding size is zero";
      return false;
    }
  }

  extension_entries_.clear();
  extensions_size_ = 0;
  if (has_extension) {
    if (size < payload_offset_ + kExtensionBlockHeadSize) return false;
    const size_t extensions_offset = payload_offset_ + kExtensionBlockHeadSize;
    const uint16_t profile = ReadBigEndian16(data + payload_offset_);
    const size_t area = size_t{4} * ReadBigEndian16(data + payload_offset_ + 2);
    if (extensions_offset + area > size) return false;
    if (profile != kOneByteProfile && profile != kTwoByteProfile) {
      RTC_LOG_RATE_LIMITED(LS_WARNING) << "Unsupported rtp extension " << profile;
    } else {
      const size_t header_size = profile == kOneByteProfile ? 1 : 2;
      // The loop condition keeps the element header inside the area; the
      // length check below keeps the value there.
      while (extensions_size_ + header_size < area) {
        const uint8_t* element = data + extensions_offset + extensions_size_;
        if (element[0] == 0) {
          ++extensions_size_;
          continue;
        }
        uint8_t id;
        size_t length;
        if (header_size == 1) {
          id = element[0] >> 4;
          length = 1 + (element[0] & 0x0F);
          if (id == kOneByteReservedId || id == 0) break;
        } else {
          id = element[0];
          length = element[1];
        }
        if (extensions_size_ + header_size + length > area) {
          RTC_LOG_RATE_LIMITED(LS_WARNING) << "Oversized rtp header extension.";
          break;
        }
        const size_t offset = extensions_offset + extensions_size_ + header_size;
        if (offset > kMaxOffset) break;
        auto entry = std::find_if(extension_entries_.begin(), extension_entries_.end(),
                                  [id](const ExtensionEntry& e) { return e.id == id; });
        if (entry == extension_entries_.end()) {
          // Made in place and filled field by field: an entry built aside
          // from its fields and copied in whole is read back before its
          // parts have reached memory, a stall of a dozen cycles per entry.
          extension_entries_.emplace_back();
          entry = extension_entries_.end() - 1;
          entry->id = id;
        } else if (entry->length != 0) {
          RTC_LOG_RATE_LIMITED(LS_VERBOSE)
              << "Duplicate rtp header extension id " << id << ". Overwriting.";
        }
        entry->offset = static_cast<uint16_t>(offset);
        entry->length = static_cast<uint8_t>(length);
        extensions_size_ += header_size + length;
      }
    }
    payload_offset_ = extensions_offset + area;
  }

  if (payload_offset_ + padding_size_ > size) return false;
  payload_size_ = size - payload_offset_ - padding_size_;
  return true;
}

void RtpPacket::CopyFrom(const RtpPacket& other) {
  if (&other == this) return;
  marker_ = other.marker_;
  payload_type_ = other.payload_type_;
  sequence_number_ = other.sequence_number_;
  timestamp_ = other.timestamp_;
  ssrc_ = other.ssrc_;
  payload_offset_ = other.payload_offset_;
  extensions_ = other.extensions_;
  extension_entries_ = other.extension_entries_;
  extensions_size_ = other.extensions_size_;
  payload_size_ = 0;
  padding_size_ = 0;
  buffer_.SetSize(payload_offset_);
  uint8_t* header = buffer_.MutableData();
  memcpy(header, other.data(), payload_offset_);
  // The copy has no padding; a P bit taken over from `other` would make
  // receivers cut the payload the builder adds next.
  header[0] &= ~kPaddingBit;
}

std::vector<uint32_t> RtpPacket::Csrcs() const {
  const size_t count = data()[0] & kCsrcCountMask;
  std::vector<uint32_t> csrcs(count);
  for (size_t i = 0; i < count; ++i) {
    csrcs[i] = ReadBigEndian32(data() + kFixedHeaderSize + 4 * i);
  }
  return csrcs;
}

void RtpPacket::SetMarker(bool marker) {
  marker_ = marker;
  uint8_t* byte = WriteAt(1);
  *byte = marker ? (*byte | 0x80) : (*byte & 0x7F);
}

void RtpPacket::SetPayloadType(uint8_t payload_type) {
  payload_type_ = payload_type & 0x7F;
  uint8_t* byte = WriteAt(1);
  *byte = static_cast<uint8_t>((*byte & 0x80) | payload_type_);
}

void RtpPacket::SetSequenceNumber(uint16_t sequence_number) {
  sequence_number_ = sequence_number;
  WriteBigEndian16(WriteAt(2), sequence_number);
}

void RtpPacket::SetTimestamp(uint32_t timestamp) {
  timestamp_ = timestamp;
  WriteBigEndian32(WriteAt(4), timestamp);
}

void RtpPacket::SetSsrc(uint32_t ssrc) {
  ssrc_ = ssrc;
  WriteBigEndian32(WriteAt(8), ssrc);
}

bool RtpPacket::SetCsrcs(rtc::ArrayView<const uint32_t> csrcs) {
  const size_t new_offset = kFixedHeaderSize + 4 * csrcs.size();
  if (csrcs.size() > kMaxCsrcs || !extension_entries_.empty() || (data()[0] & kExtensionBit) != 0 ||
      payload_size_ > 0 || padding_size_ > 0 || new_offset > capacity()) {
    return false;
  }
  payload_offset_ = new_offset;
  buffer_.SetSize(payload_offset_);
  uint8_t* header = buffer_.MutableData();
  header[0] = static_cast<uint8_t>((header[0] & ~kCsrcCountMask) | csrcs.size());
  for (size_t i = 0; i < csrcs.size(); ++i) {
    WriteBigEndian32(header + kFixedHeaderSize + 4 * i, csrcs[i]);
  }
  return true;
}

size_t RtpPacket::ExtensionsOffset() const {
  return kFixedHeaderSize + 4 * (data()[0] & kCsrcCountMask) + kExtensionBlockHeadSize;
}

bool RtpPacket::HasExtension(RtpExtensionType type) const { return !FindExtension(type).empty(); }

rtc::ArrayView<const uint8_t> RtpPacket::FindExtension(RtpExtensionType type) const {
  const uint8_t id = extensions_.GetId(type);
  if (id == RtpHeaderExtensionMap::kInvalidId) return {};
  return FindExtensionById(id);
}

rtc::ArrayView<uint8_t> RtpPacket::AllocateExtension(RtpExtensionType type, size_t length) {
  if (length == 0 || length > 255) return {};
  const bool allow_mixed = extensions_.ExtmapAllowMixed();
  if (length > 16 && !allow_mixed) return {};
  const uint8_t id = extensions_.GetId(type);
  if (id == RtpHeaderExtensionMap::kInvalidId) return {};
  if (id > RtpHeaderExtensionMap::kMaxOneByteId && !allow_mixed) return {};
  return AllocateExtensionById(id, length);
}

rtc::ArrayView<uint8_t> RtpPacket::AllocateExtensionById(uint8_t id, size_t length) {
  if (id == 0 || length > 255) return {};
  if (const ExtensionEntry* present = FindEntry(id)) {
    if (present->length == length) {
      return rtc::ArrayView<uint8_t>(WriteAt(present->offset), length);
    }
    RTC_LOG(LS_ERROR) << "Length mismatch for extension id " << id << ": expected "
                      << present->length << ". received " << length;
    return {};
  }
  if (payload_size_ > 0) {
    RTC_LOG(LS_ERROR) << "Can't add new extension id " << id << " after payload was set.";
    return {};
  }
  if (padding_size_ > 0) {
    RTC_LOG(LS_ERROR) << "Can't add new extension id " << id << " after padding was set.";
    return {};
  }

  const size_t extensions_offset = ExtensionsOffset();
  const bool two_byte_required =
      id > RtpHeaderExtensionMap::kMaxOneByteId || length == 0 || length > 16;
  // The room checks count the zero fill to the next word as well, so the
  // block never grows past the capacity.
  const size_t limit = std::min(capacity(), kMaxOffset);
  uint16_t profile = two_byte_required ? kTwoByteProfile : kOneByteProfile;
  if (!extension_entries_.empty()) {
    profile = ReadBigEndian16(data() + extensions_offset - kExtensionBlockHeadSize);
    if (profile == kOneByteProfile && two_byte_required) {
      const size_t promoted = extensions_size_ + extension_entries_.size() + 2 + length;
      if (extensions_offset + RoundUp4(promoted) > limit) {
        RTC_LOG(LS_ERROR) << "Extension cannot be registered: Not enough space left in buffer "
                             "to change to two-byte header extension and add new extension.";
        return {};
      }
      PromoteToTwoByteForm();
      profile = kTwoByteProfile;
    }
  }

  const size_t header_size = profile == kOneByteProfile ? 1 : 2;
  const size_t new_extensions_size = extensions_size_ + header_size + length;
  if (extensions_offset + RoundUp4(new_extensions_size) > limit) {
    RTC_LOG(LS_ERROR) << "Extension cannot be registered: Not enough space left in buffer.";
    return {};
  }

  uint8_t* bytes = buffer_.MutableData();
  if (extension_entries_.empty()) {
    bytes[0] |= kExtensionBit;
    WriteBigEndian16(bytes + extensions_offset - kExtensionBlockHeadSize, profile);
  }
  uint8_t* element = bytes + extensions_offset + extensions_size_;
  if (header_size == 1) {
    element[0] = static_cast<uint8_t>(id << 4 | (length - 1));
  } else {
    element[0] = id;
    element[1] = static_cast<uint8_t>(length);
  }
  const size_t offset = extensions_offset + extensions_size_ + header_size;
  extension_entries_.push_back({id, static_cast<uint8_t>(length), static_cast<uint16_t>(offset)});
  extensions_size_ = new_extensions_size;
  FinishExtensionBlock();
  return rtc::ArrayView<uint8_t>(WriteAt(offset), length);
}

void RtpPacket::PromoteToTwoByteForm() {
  // Moving from the last element to the first keeps every value that has not
  // moved yet intact: element k (from 1) moves k bytes forward.
  std::sort(extension_entries_.begin(), extension_entries_.end(),
            [](const ExtensionEntry& a, const ExtensionEntry& b) { return a.offset < b.offset; });
  const size_t extensions_offset = ExtensionsOffset();
  uint8_t* bytes = buffer_.MutableData();
  size_t shift = extension_entries_.size();
  for (auto entry = extension_entries_.rbegin(); entry != extension_entries_.rend(); ++entry) {
    const size_t new_offset = entry->offset + shift;
    memmove(bytes + new_offset, bytes + entry->offset, entry->length);
    bytes[new_offset - 1] = entry->length;
    bytes[new_offset - 2] = entry->id;
    entry->offset = static_cast<uint16_t>(new_offset);
    --shift;
  }
  WriteBigEndian16(bytes + extensions_offset - kExtensionBlockHeadSize, kTwoByteProfile);
  extensions_size_ += extension_entries_.size();
  // Whatever else lies in the element area (zero bytes, the element of a
  // repeated id that a later one replaced, bytes the shift uncovered past
  // the old block) becomes padding.
  size_t cursor = extensions_offset;
  for (const ExtensionEntry& entry : extension_entries_) {
    memset(bytes + cursor, 0, entry.offset - 2 - cursor);
    cursor = entry.offset + entry.length;
  }
  memset(bytes + cursor, 0, extensions_offset + extensions_size_ - cursor);
  FinishExtensionBlock();
}

void RtpPacket::FinishExtensionBlock() {
  const size_t extensions_offset = ExtensionsOffset();
  const size_t padded = RoundUp4(extensions_size_);
  buffer_.SetSize(extensions_offset + padded);
  uint8_t* bytes = buffer_.MutableData();
  WriteBigEndian16(bytes + extensions_offset - 2, static_cast<uint16_t>(padded / 4));
  memset(bytes + extensions_offset + extensions_size_, 0, padded - extensions_size_);
  payload_offset_ = extensions_offset + padded;
}

uint8_t* RtpPacket::AllocatePayload(size_t size_bytes) {
  if (payload_offset_ + size_bytes > capacity()) {
    RTC_LOG(LS_WARNING) << "Cannot set payload, not enough space in buffer.";
    return nullptr;
  }
  // Cut first, so that shared storage is copied without the old payload.
  payload_size_ = 0;
  buffer_.SetSize(payload_offset_);
  return SetPayloadSize(size_bytes);
}

uint8_t* RtpPacket::SetPayloadSize(size_t size_bytes) {
  if (payload_offset_ + size_bytes > capacity()) {
    RTC_LOG(LS_WARNING) << "Cannot set payload, not enough space in buffer.";
    return nullptr;
  }
  if (padding_size_ > 0) {
    padding_size_ = 0;
    *WriteAt(0) &= ~kPaddingBit;
  }
  payload_size_ = size_bytes;
  buffer_.SetSize(payload_offset_ + payload_size_);
  return WriteAt(payload_offset_);
}

bool RtpPacket::SetPadding(size_t padding_size) {
  if (padding_size > 255) return false;
  if (payload_offset_ + payload_size_ + padding_size > capacity()) {
    RTC_LOG(LS_WARNING) << "Cannot set padding size " << padding_size << ", only "
                        << (capacity() - payload_offset_ - payload_size_)
                        << " bytes left in buffer.";
    return false;
  }
  padding_size_ = static_cast<uint8_t>(padding_size);
  buffer_.SetSize(size());
  uint8_t* bytes = buffer_.MutableData();
  if (padding_size > 0) {
    uint8_t* padding = bytes + payload_offset_ + payload_size_;
    memset(padding, 0, padding_size - 1);
    padding[padding_size - 1] = static_cast<uint8_t>(padding_size);
    bytes[0] |= kPaddingBit;
  } else {
    bytes[0] &= ~kPaddingBit;
  }
  return true;
}

}  // namespace webrtc
