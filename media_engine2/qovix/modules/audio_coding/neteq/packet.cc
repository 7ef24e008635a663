#include "media_engine2/qovix/modules/audio_coding/neteq/packet.h"

namespace webrtc {

Packet::Packet() = default;
Packet::Packet(Packet&& b) noexcept = default;
Packet& Packet::operator=(Packet&& b) noexcept = default;
Packet::~Packet() = default;

}  // namespace webrtc
