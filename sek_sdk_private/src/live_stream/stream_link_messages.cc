#include "sek_sdk_private/src/live_stream/stream_link_messages.h"

#include <cjson/cJSON.h>

#include <memory>

#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk_private/src/live_stream/live_publish_messages.h"

namespace qovix {
namespace live_stream {
namespace {

struct TreeDeleter {
  void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using Tree = std::unique_ptr<cJSON, TreeDeleter>;

void putIdentity(commons::Packer& out, const std::string& command, const StreamIdentity& id) {
  out.put(command).put(id.appId).put(id.cname).put(id.uid);
}
void getIdentity(commons::Unpacker& in, std::string& command, StreamIdentity& id) {
  command = in.getString();
  id.appId = in.getString();
  id.cname = in.getString();
  id.uid = in.getString();
}

void addIdentity(cJSON* out, const std::string& command, const StreamIdentity& id) {
  cJSON_AddStringToObject(out, "command", command.c_str());
  cJSON_AddStringToObject(out, "appId", id.appId.c_str());
  cJSON_AddStringToObject(out, "cname", id.cname.c_str());
  cJSON_AddStringToObject(out, "uid", id.uid.c_str());
  cJSON_AddStringToObject(out, "sid", id.sid.c_str());
}

bool parsed(commons::JsonDocument& doc, const std::string& text) {
  return text.size() <= kMaxPeerText && doc.parse(text) && doc.isObject();
}

void readIdentity(const commons::JsonDocument& doc, std::string& command, StreamIdentity& id) {
  command = doc.getString("command", "");
  id.appId = doc.getString("appId", "");
  id.cname = doc.getString("cname", "");
  id.uid = doc.getString("uid", "");
  id.sid = doc.getString("sid", "");
}

// An object member as its unformatted text; anything else as "".
std::string objectText(const commons::JsonDocument& doc, const char* name) {
  const commons::JsonDocument inner = doc.getObject(name);
  return inner.isObject() ? inner.toString(false) : std::string();
}

}  // namespace

void TaskRequestMessage::marshalBody(commons::Packer& out) const {
  putIdentity(out, command, id);
  out.put(sdkVersion).put(id.sid).putUint16(seq).putUint64(ts);
  out.putUint32(static_cast<uint32_t>(requestId)).putUint8(allocate ? 1 : 0).put(clientRequest);
}
void TaskRequestMessage::unmarshalBody(commons::Unpacker& in) {
  getIdentity(in, command, id);
  sdkVersion = in.getString();
  id.sid = in.getString();
  seq = in.getUint16();
  ts = in.getUint64();
  requestId = static_cast<int32_t>(in.getUint32());
  allocate = in.getUint8() != 0;
  clientRequest = in.getString();
}

void ServerResponseMessage::marshalBody(commons::Packer& out) const {
  putIdentity(out, command, id);
  out.put(id.sid).putUint16(seq).putUint64(ts).putUint32(requestId).putUint32(code);
  out.put(reason).put(serverResponse);
}
void ServerResponseMessage::unmarshalBody(commons::Unpacker& in) {
  getIdentity(in, command, id);
  id.sid = in.getString();
  seq = in.getUint16();
  ts = in.getUint64();
  requestId = in.getUint32();
  code = in.getUint32();
  reason = in.getString();
  serverResponse = in.getString();
}

void ServerStatusMessage::marshalBody(commons::Packer& out) const {
  putIdentity(out, command, id);
  out.put(id.sid).putUint16(seq).putUint32(code).put(reason).put(serverStatus);
}
void ServerStatusMessage::unmarshalBody(commons::Unpacker& in) {
  getIdentity(in, command, id);
  id.sid = in.getString();
  seq = in.getUint16();
  code = in.getUint32();
  reason = in.getString();
  serverStatus = in.getString();
}

void PingMessage::marshalBody(commons::Packer& out) const {
  putIdentity(out, command, id);
  out.put(id.sid).putUint64(ts).putUint32(requestId);
}
void PingMessage::unmarshalBody(commons::Unpacker& in) {
  getIdentity(in, command, id);
  id.sid = in.getString();
  ts = in.getUint64();
  requestId = in.getUint32();
}

void PongMessage::marshalBody(commons::Packer& out) const {
  putIdentity(out, command, id);
  out.put(id.sid).putUint64(ts).putUint64(serverTs).putUint32(requestId);
}
void PongMessage::unmarshalBody(commons::Unpacker& in) {
  getIdentity(in, command, id);
  id.sid = in.getString();
  ts = in.getUint64();
  serverTs = in.getUint64();
  requestId = in.getUint32();
}

std::string toJson(const TaskRequestMessage& message) {
  Tree tree(cJSON_CreateObject());
  cJSON* out = tree.get();
  cJSON_AddStringToObject(out, "command", message.command.c_str());
  cJSON_AddStringToObject(out, "appId", message.id.appId.c_str());
  cJSON_AddStringToObject(out, "cname", message.id.cname.c_str());
  cJSON_AddStringToObject(out, "uid", message.id.uid.c_str());
  cJSON_AddStringToObject(out, "sid", message.id.sid.c_str());
  cJSON_AddStringToObject(out, "sdkVersion", message.sdkVersion.c_str());
  cJSON_AddNumberToObject(out, "seq", message.seq);
  cJSON_AddNumberToObject(out, "ts", static_cast<double>(message.ts));
  cJSON_AddNumberToObject(out, "requestId", message.requestId);
  cJSON_AddBoolToObject(out, "allocate", message.allocate ? 1 : 0);
  cJSON* inner = cJSON_ParseWithLength(message.clientRequest.data(), message.clientRequest.size());
  if (inner != nullptr) cJSON_AddItemToObject(out, "clientRequest", inner);
  return compactJson(out);
}

std::string toJson(const PingMessage& message) {
  Tree tree(cJSON_CreateObject());
  cJSON* out = tree.get();
  addIdentity(out, message.command, message.id);
  cJSON_AddNumberToObject(out, "ts", static_cast<double>(message.ts));
  cJSON_AddNumberToObject(out, "requestId", message.requestId);
  return compactJson(out);
}

std::string readCommand(const std::string& text) {
  commons::JsonDocument doc;
  return parsed(doc, text) ? doc.getString("command", "") : std::string();
}

void readPong(const std::string& text, PongMessage* out) {
  commons::JsonDocument doc;
  if (!parsed(doc, text)) doc = commons::JsonDocument();
  readIdentity(doc, out->command, out->id);
  out->ts = doc.getUint("ts", 0);
  out->serverTs = doc.getUint("serverTs", 0);
  out->requestId = doc.getUint("requestId", 0);
}

void readServerResponse(const std::string& text, ServerResponseMessage* out) {
  commons::JsonDocument doc;
  if (!parsed(doc, text)) doc = commons::JsonDocument();
  out->code = doc.getUint("code", 0xFFFFFFFFu);
  readIdentity(doc, out->command, out->id);
  out->seq = static_cast<uint16_t>(doc.getUint("seq", 0));
  out->ts = doc.getUint("ts", 0);
  out->requestId = doc.getUint("requestId", 0);
  out->reason = doc.getString("reason", "");
  out->serverResponse = objectText(doc, "serverResponse");
}

void readServerStatus(const std::string& text, ServerStatusMessage* out) {
  commons::JsonDocument doc;
  if (!parsed(doc, text)) doc = commons::JsonDocument();
  out->code = doc.getUint("code", 0xFFFFFFFFu);
  readIdentity(doc, out->command, out->id);
  out->seq = static_cast<uint16_t>(doc.getUint("seq", 0));
  out->reason = doc.getString("reason", "");
  out->serverStatus = objectText(doc, "serverStatus");
}

}  // namespace live_stream
}  // namespace qovix
