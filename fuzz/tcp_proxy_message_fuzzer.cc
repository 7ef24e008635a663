// Cuts arbitrary bytes into frames as the TCP-proxy stream does and reads each
// frame as the TCP-proxy (or UDP-proxy) message its uri names. No read may
// leave the frame; a message that reads cleanly must pack again and read back
// to the same packed bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fuzz/message_round_trip.h"
#include "sek_sdk/src/utils/net/proxy/proxy_messages.h"
#include "sek_sdk/src/utils/packer/packable_message.h"
#include "sek_sdk/src/utils/packer/packer.h"

namespace {

using namespace qovix::commons;  // NOLINT

std::unique_ptr<PackableMessage> messageFor(uint16_t server_type, uint16_t uri) {
  if (server_type == kUdpProxyServerType) {
    switch (uri) {
      case kUdpProxyLoginUri:
        return std::make_unique<UdpProxyLoginRequest>();
      case kUdpProxyLoginResponseUri:
        return std::make_unique<UdpProxyLoginResponse>();
      case kUdpProxyResetUri:
        return std::make_unique<UdpProxyReset>();
      case kUdpProxyPingUri:
        return std::make_unique<UdpProxyPing>();
      case kUdpProxyPongUri:
        return std::make_unique<UdpProxyPong>();
      case kUdpProxyQuitUri:
        return std::make_unique<UdpProxyQuit>();
      default:
        return nullptr;
    }
  }
  switch (uri) {
    case kTcpProxyLoginUri:
      return std::make_unique<TcpProxyLoginRequest>();
    case kTcpProxyJoinResponseUri:
      return std::make_unique<TcpProxyJoinResponse>();
    case kTcpProxyCreateChannelUri:
      return std::make_unique<TcpProxyCreateChannelRequest>();
    case kTcpProxyCreateChannelResponseUri:
      return std::make_unique<TcpProxyCreateChannelResponse>();
    case kTcpProxyReleaseLinkUri:
      return std::make_unique<TcpProxyReleaseLink>();
    case kTcpProxyLinkStatusUri:
      return std::make_unique<TcpProxyLinkStatus>();
    case kTcpProxyUdpPacketUri:
      return std::make_unique<TcpProxyUdpPacket>();
    case kTcpProxyTcpPacketUri:
      return std::make_unique<TcpProxyTcpPacket>();
    case kTcpProxyPingUri:
      return std::make_unique<TcpProxyPing>();
    case kTcpProxyPongUri:
      return std::make_unique<TcpProxyPong>();
    default:
      return nullptr;
  }
}

void readMessage(Unpacker& in, uint16_t server_type, uint16_t uri) {
  qovix::fuzz::readAndRepack(in, [&] { return messageFor(server_type, uri); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t pos = 0;
  while (pos < size) {
    int n = readFrame(data + pos, size - pos, readMessage);
    if (n <= 0) break;
    pos += static_cast<size_t>(n);
  }
  return 0;
}
