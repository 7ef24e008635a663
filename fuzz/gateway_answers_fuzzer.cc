// Reads arbitrary bytes as channel-gateway answers (uris 43, 39 and 29) cut
// from a stream, and the whole input as a configured "host:port" text. No
// read may leave its record; an answer that reads cleanly must pack again
// and read back to the same bytes, and never holds more than 64 servers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/message_round_trip.h"
#include "sek_sdk_private/src/server_channel/tarv_client/tarv_messages.h"

namespace {

using namespace qovix::rtc;  // NOLINT
using qovix::commons::PackableMessage;
using qovix::commons::Unpacker;

std::unique_ptr<PackableMessage> messageFor(uint16_t uri) {
  switch (uri) {
    case kTarvCreateChannelResponseUri:
      return std::make_unique<TarvCreateChannelResponse>();
    case kTarvKemListResponseUri:
      return std::make_unique<TarvKemListResponse>();
    case kTarvKemListResponseV1Uri:
      return std::make_unique<TarvKemListResponseV1>();
    case kTarvCreateChannelRequestUri:
      return std::make_unique<TarvCreateChannelRequest>();
    case kTarvRequestKemListUri:
      return std::make_unique<TarvRequestKemList>();
    default:
      return nullptr;
  }
}

size_t serverCount(const PackableMessage& message) {
  switch (message.uri()) {
    case kTarvCreateChannelResponseUri:
      return static_cast<const TarvCreateChannelResponse&>(message).servers.size();
    case kTarvKemListResponseUri:
      return static_cast<const TarvKemListResponse&>(message).servers.size();
    case kTarvKemListResponseV1Uri: {
      const auto& v1 = static_cast<const TarvKemListResponseV1&>(message);
      if (v1.toKemListResponse().servers.size() != v1.servers.size()) abort();
      return v1.servers.size();
    }
    default:
      return 0;
  }
}

void readMessage(Unpacker& in, uint16_t, uint16_t uri) {
  std::unique_ptr<PackableMessage> message =
      qovix::fuzz::readAndRepack(in, [&] { return messageFor(uri); });
  if (message && serverCount(*message) > TarvMessage::kMaxServers) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string host;
  uint16_t port = 0;
  if (parseHostPort(std::string(reinterpret_cast<const char*>(data), size), host, port) &&
      host.size() >= size) {
    abort();
  }
  size_t pos = 0;
  while (pos < size) {
    int n = qovix::commons::readFrame(data + pos, size - pos, readMessage);
    if (n <= 0) break;
    pos += static_cast<size_t>(n);
  }
  return 0;
}
