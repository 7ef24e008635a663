#include "sek_sdk_private/src/server_channel/messages/kem_message.h"

#include <utility>

#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

using commons::Packer;
using commons::Unpacker;

bool putKemCount(Packer& out, size_t count) {
  // A byte string of that size fails the packer (and so the message).
  if (count > commons::kMaxPackedLength) {
    out.putBytes(nullptr, count);
    return false;
  }
  out.putUint16(static_cast<uint16_t>(count));
  return out.ok();
}

void putUint16Set(Packer& out, const std::set<uint16_t>& values) {
  if (!putKemCount(out, values.size())) return;
  for (uint16_t value : values) out.putUint16(value);
}

Unpacker& getUint16Set(Unpacker& in, std::set<uint16_t>& out) {
  uint16_t count = in.getUint16();
  for (uint16_t i = 0; i < count && in.ok(); ++i) {
    uint16_t value = in.getUint16();
    if (in.ok()) out.insert(value);
  }
  return in;
}

void KemCidUidMessage::marshalBody(Packer& out) const { out.putUint32(cid).putUint32(uid); }

void KemCidUidMessage::unmarshalBody(Unpacker& in) { in.get(cid).get(uid); }

void KemVideoHeader::marshal(Packer& out) const {
  out.putUint32(word0).putUint16(word1).putUint16(word2);
  out.putUint8(nibbles).putUint8(byte1).putUint8(byte2).putUint8(byte3).putUint32(flags);
  if (flags & kFlagExtension) out.putUint16(extensionWord).putVector(extensionList);
}

void KemVideoHeader::unmarshal(Unpacker& in) {
  in.get(word0).get(word1).get(word2).get(nibbles).get(byte1).get(byte2).get(byte3).get(flags);
  if (!in.ok() || !(flags & kFlagExtension)) return;
  in.get(extensionWord);
  // Sized once the words are known to be there: video headers are on the
  // media path.
  uint16_t count = in.getUint16();
  if (!in.ok() || static_cast<size_t>(count) * 4 > in.remaining()) {
    in.fail();
    return;
  }
  extensionList.reserve(extensionList.size() + count);
  for (uint16_t i = 0; i < count; ++i) extensionList.push_back(in.getUint32());
}

void KemAudioRecord::setPayload(std::string bytes) {
  payload = std::move(bytes);
  innerLength = static_cast<uint16_t>(payload.size() + 7);
}

void KemAudioRecord::marshal(Packer& out) const {
  out.putUint16(sequence).putUint16(secondWord).putUint16(innerLength);
  out.putUint8(codecByte).putUint32(word).putString(payload);
}

void KemAudioRecord::unmarshal(Unpacker& in) {
  in.get(sequence).get(secondWord).get(innerLength).get(codecByte).get(word).get(payload);
}

namespace {

std::string xorBytes(const std::string& bytes, uint8_t key) {
  std::string out(bytes);
  for (char& c : out) c = static_cast<char>(static_cast<uint8_t>(c) ^ key);
  return out;
}

}  // namespace

std::string kemScramble(const std::string& bytes, uint8_t key) {
  if (bytes.empty()) {
    commons::log(commons::kLogWarning, "[kem]encryption input argument is invalid");
    return std::string();
  }
  return xorBytes(bytes, key);
}

std::string kemUnscramble(const std::string& bytes, uint8_t key) {
  if (bytes.empty()) {
    commons::log(commons::kLogWarning, "[kem]decryption input argument is invalid");
    return std::string();
  }
  return xorBytes(bytes, key);
}

}  // namespace rtc
}  // namespace qovix
