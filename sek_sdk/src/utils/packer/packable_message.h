#ifndef SEK_SDK_SRC_UTILS_PACKER_PACKABLE_MESSAGE_H_
#define SEK_SDK_SRC_UTILS_PACKER_PACKABLE_MESSAGE_H_

// Messages of the server protocols and their framing:
//
//   offset 0  u16 total length of the message, these two bytes included
//   offset 2  u16 server type
//   offset 4  u16 uri (message kind within the protocol)
//   offset 6  body, encoded as described in packer.h
//
// A datagram carries exactly one message; a byte stream carries them back to
// back, and readFrame() cuts them apart.

#include <cstddef>
#include <cstdint>

#include "sek_sdk/src/utils/packer/packer.h"

namespace qovix {
namespace commons {

constexpr size_t kFrameHeaderSize = 6;

// Base of every message class. A concrete message is constructed with its
// fixed server type and uri and implements the two body operations.
class PackableMessage {
 public:
  PackableMessage(uint16_t server_type, uint16_t uri) : server_type_(server_type), uri_(uri) {}
  virtual ~PackableMessage() = default;

  uint16_t serverType() const { return server_type_; }
  uint16_t uri() const { return uri_; }

  // Reads server type, uri and body from a reader positioned just after the
  // length field. False when the data is short or malformed; the message's
  // fields are then meaningless and it must be dropped.
  [[nodiscard]] bool unmarshal(Unpacker& in);
  // Writes server type, uri and body at the writer's position.
  void marshal(Packer& out) const;
  // marshal() plus the length prefix, on a writer positioned at 2 (a fresh
  // Packer): 0, or kPackTooBig when the message exceeds 65535 bytes (the
  // writer's length() is then 0).
  [[nodiscard]] int pack(Packer& out) const;

 protected:
  PackableMessage(const PackableMessage&) = default;
  PackableMessage& operator=(const PackableMessage&) = default;

  virtual void marshalBody(Packer& out) const = 0;
  virtual void unmarshalBody(Unpacker& in) = 0;

 private:
  uint16_t server_type_;
  uint16_t uri_;
};

// A message without body (for example the UDP proxy's quit message).
class HeaderOnlyMessage : public PackableMessage {
 public:
  HeaderOnlyMessage(uint16_t server_type, uint16_t uri) : PackableMessage(server_type, uri) {}
  HeaderOnlyMessage(const HeaderOnlyMessage&) = default;
  HeaderOnlyMessage& operator=(const HeaderOnlyMessage&) = default;

 protected:
  void marshalBody(Packer&) const override {}
  void unmarshalBody(Unpacker&) override {}
};

// readFrame() answers this for a length field below the 6-byte header: the
// bytes cannot be a message, so a stream link must be closed (there is no
// way to find the next frame) and a datagram dropped.
constexpr int kFrameMalformed = -1;

// Cuts the first message off `bytes`. When the whole message is there, calls
// onMessage(Unpacker&, uint16_t serverType, uint16_t uri) with a reader that
// covers exactly that message, positioned at 2, and answers its length (the
// bytes consumed). Answers 0 while the message is incomplete (nothing
// consumed; offer the bytes again with more appended) and kFrameMalformed
// for an impossible length. Reads in place; never copies.
template <typename OnMessage>
int readFrame(const uint8_t* bytes, size_t count, OnMessage&& onMessage) {
  if (bytes == nullptr || count < 2) return 0;
  size_t length = static_cast<size_t>(bytes[0]) | (static_cast<size_t>(bytes[1]) << 8);
  if (length < kFrameHeaderSize) return kFrameMalformed;
  if (length > count) return 0;
  uint16_t serverType = static_cast<uint16_t>(bytes[2] | (bytes[3] << 8));
  uint16_t uri = static_cast<uint16_t>(bytes[4] | (bytes[5] << 8));
  Unpacker reader(bytes, length, 2);
  onMessage(reader, serverType, uri);
  return static_cast<int>(length);
}

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_PACKER_PACKABLE_MESSAGE_H_
