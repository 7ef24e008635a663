#ifndef SEK_SDK_PRIVATE_SRC_LIVE_STREAM_STREAM_LINK_MESSAGES_H_
#define SEK_SDK_PRIVATE_SRC_LIVE_STREAM_STREAM_LINK_MESSAGES_H_

// The five messages a stream link and its worker exchange: task request and
// ping (sent, compact JSON), pong, server response and server status
// (received). Each is also a packed record of server type 42100 (uris 1 to
// 5), which nothing sends yet.
//
//   StreamPing ping;  ping.appId = ...;  ping.requestId = 0;
//   std::string text = toJson(ping);
//   ServerResponseMessage answer;  readServerResponse(text, &answer);

#include <cstdint>
#include <string>

#include "sek_sdk/src/utils/packer/packable_message.h"

namespace qovix {
namespace live_stream {

constexpr uint16_t kStreamLinkServerType = 42100;

struct StreamIdentity {
  std::string appId;
  std::string cname;
  std::string uid;  // decimal text
  std::string sid;
};

class TaskRequestMessage : public commons::PackableMessage {
 public:
  TaskRequestMessage() : PackableMessage(kStreamLinkServerType, 1) {}
  std::string command = "request";
  StreamIdentity id;
  std::string sdkVersion;
  uint16_t seq = 0;
  uint64_t ts = 0;
  int32_t requestId = 0;
  bool allocate = false;
  // Embedded as JSON; left out when it does not parse.
  std::string clientRequest;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

class ServerResponseMessage : public commons::PackableMessage {
 public:
  ServerResponseMessage() : PackableMessage(kStreamLinkServerType, 2) {}
  std::string command;
  StreamIdentity id;
  uint16_t seq = 0;
  uint64_t ts = 0;
  uint32_t requestId = 0;
  uint32_t code = 0xFFFFFFFFu;
  std::string reason;
  std::string serverResponse;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

class ServerStatusMessage : public commons::PackableMessage {
 public:
  ServerStatusMessage() : PackableMessage(kStreamLinkServerType, 3) {}
  std::string command;
  StreamIdentity id;
  uint16_t seq = 0;
  uint32_t code = 0xFFFFFFFFu;
  std::string reason;
  std::string serverStatus;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

class PingMessage : public commons::PackableMessage {
 public:
  PingMessage() : PackableMessage(kStreamLinkServerType, 4) {}
  std::string command = "ping";
  StreamIdentity id;
  uint64_t ts = 0;
  uint32_t requestId = 0;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

class PongMessage : public commons::PackableMessage {
 public:
  PongMessage() : PackableMessage(kStreamLinkServerType, 5) {}
  std::string command;
  StreamIdentity id;
  uint64_t ts = 0;
  uint64_t serverTs = 0;
  uint32_t requestId = 0;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

std::string toJson(const TaskRequestMessage& message);
std::string toJson(const PingMessage& message);
// The top-level "command" of a received text ("" when none, when the text
// is not a JSON object or is over the size limit).
std::string readCommand(const std::string& text);
void readPong(const std::string& text, PongMessage* out);
void readServerResponse(const std::string& text, ServerResponseMessage* out);
void readServerStatus(const std::string& text, ServerStatusMessage* out);

}  // namespace live_stream
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_LIVE_STREAM_STREAM_LINK_MESSAGES_H_
