// Feeds arbitrary bytes to the receive paths of the media encryption filter
// in both wire forms ("aes-128-gcm" and the legacy "sm4-128-ecb"), as audio
// packets, video packets and audio packet lists of a remote sender. The same
// bytes sealed as an outgoing payload must open again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "sek_sdk_private/src/call_engine/packet_encryption/packet_encryption.h"

using qovix::rtc::AudioPacketList;
using qovix::rtc::AudioPacketRecord;
using qovix::rtc::MediaEncryptionSettings;
using qovix::rtc::PacketEncryption;
using qovix::rtc::VideoPacketRecord;

namespace {

std::unique_ptr<PacketEncryption> make(const char* mode) {
  MediaEncryptionSettings settings;
  settings.mode = mode;
  settings.masterKey = "fuzz master key";
  settings.appId = "app";
  settings.channelName = "channel";
  settings.tickMs = [] { return int64_t{1000}; };
  return std::make_unique<PacketEncryption>(std::move(settings));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PacketEncryption* filters[2][2] = {
      {make("aes-128-gcm").release(), make("aes-128-gcm").release()},
      {make("sm4-128-ecb").release(), make("sm4-128-ecb").release()}};
  if (size < 3 || size > 4096) return 0;
  const uint8_t control = data[0];
  PacketEncryption* sender = filters[control & 1][0];
  PacketEncryption* receiver = filters[control & 1][1];
  const auto sequence = static_cast<uint16_t>((data[1] << 8) | data[2]);
  const std::string bytes(reinterpret_cast<const char*>(data + 3), size - 3);
  const uint32_t uid = 1 + ((control >> 4) & 3);

  switch ((control >> 1) & 3) {
    case 0: {
      AudioPacketRecord packet;
      packet.uid = uid;
      packet.sequence = sequence;
      packet.payload = bytes;
      packet.receiveMs = 1000;
      receiver->receive(packet);
      break;
    }
    case 1: {
      VideoPacketRecord packet;
      packet.uid = uid;
      packet.sequence = sequence;
      packet.payload = bytes;
      receiver->receive(packet);
      break;
    }
    default: {
      // A list of packets cut from the input at its own length bytes.
      AudioPacketList list;
      list.uid = uid;
      size_t offset = 0;
      while (offset < bytes.size() && list.packets.size() < 8) {
        const size_t n = static_cast<uint8_t>(bytes[offset]);
        AudioPacketRecord packet;
        packet.sequence = static_cast<uint16_t>(sequence + list.packets.size());
        packet.payload = bytes.substr(offset + 1, n);
        list.packets.push_back(packet);
        offset += n + 1;
      }
      receiver->receive(list);
      break;
    }
  }

  if (!bytes.empty() && bytes.size() <= sender->maxPlaintext()) {
    AudioPacketRecord out;
    out.sequence = sequence;
    out.payload = bytes;
    if (sender->filter(out) != 0) abort();
    out.uid = uid;
    if (receiver->receive(out) != 0 || out.payload != bytes) abort();
  }
  return 0;
}
