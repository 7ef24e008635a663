#include "sek_sdk/src/main/worker_manager/cross_channel_messages.h"

#include <cjson/cJSON.h>

#include <memory>

#include "sek_sdk/src/utils/json/json_document.h"

namespace qovix {
namespace worker_manager {
namespace {

struct CommandName {
  const char* text;
  int type;
};
constexpr CommandName kCommands[] = {
    {"SetSourceChannel", kCrossCommandSetSourceChannel},
    {"SetSourceUserId", kCrossCommandSetSourceUserId},
    {"SetDestChannel", kCrossCommandSetDestChannel},
    {"StartPacketTransfer", kCrossCommandStartPacketTransfer},
    {"onVideoPacketReceived", kCrossCommandVideoPacketReceived},
    {"onAudioPacketReceived", kCrossCommandAudioPacketReceived},
    {"onSrcTokenPrivilegeDidExpire", kCrossCommandSrcTokenExpired},
    {"onDestTokenPrivilegeDidExpire", kCrossCommandDestTokenExpired},
    {"StopPacketTransfer", kCrossCommandStopPacketTransfer},
    {"Reconnect", kCrossCommandReconnect},
};

struct TreeDeleter {
  void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using Tree = std::unique_ptr<cJSON, TreeDeleter>;

void addText(cJSON* object, const char* name, const std::string& value) {
  cJSON_AddStringToObject(object, name, value.c_str());
}
void addNumber(cJSON* object, const char* name, double value) {
  cJSON_AddNumberToObject(object, name, value);
}

// cJSON's compact printer: members in insertion order, no whitespace, and
// control characters inside values escaped (never dropped).
std::string print(const Tree& tree) {
  char* printed = cJSON_PrintUnformatted(tree.get());
  if (printed == nullptr) return std::string();
  std::string text(printed);
  cJSON_free(printed);
  return text;
}

std::string textOf(const commons::JsonDocument& doc, const char* name) {
  return doc.getString(name, "");
}

CrossChannelAnswer readAnswer(const std::string& text, const char* inner_name,
                              const char* value_name) {
  CrossChannelAnswer answer;
  commons::JsonDocument doc;
  if (!doc.parse(text) || !doc.isObject()) return answer;
  answer.command = textOf(doc, "command");
  answer.seq = doc.getUint("seq", 0);
  answer.cname = textOf(doc, "cname");
  answer.code = doc.getUint("code", 0);
  answer.reason = textOf(doc, "reason");
  answer.requestId = doc.getUint("requestId", 0);
  const commons::JsonDocument inner = doc.getObject(inner_name);
  if (inner.isObject()) {
    answer.innerCommand = textOf(inner, "command");
    answer.innerType = getCrossChannelCommandType(answer.innerCommand);
    answer.innerValue = inner.getUint(value_name, 0);
  }
  return answer;
}

}  // namespace

int getCrossChannelCommandType(const std::string& command) {
  for (const CommandName& entry : kCommands) {
    if (command == entry.text) return entry.type;
  }
  return kCrossCommandUnknown;
}

CrossChannelCounters& processCrossChannelCounters() {
  static CrossChannelCounters counters;
  return counters;
}

std::string buildConnectionRequest(const CrossChannelIdentity& id, const std::string& token,
                                   uint64_t now_ms) {
  Tree root(cJSON_CreateObject());
  if (!root) return std::string();
  cJSON* r = root.get();
  addText(r, "command", "convergeAllocateEdge");
  addText(r, "sid", id.sid);
  addText(r, "appId", id.appId);
  addText(r, "uid", std::to_string(id.uid));
  addText(r, "token", token);
  addNumber(r, "ts", static_cast<double>(now_ms));
  addNumber(r, "seq", 0);
  addText(r, "cname", id.cname);
  addNumber(r, "requestId", 0);
  return print(root);
}

std::string buildRelayRequest(const CrossChannelIdentity& id, const CrossChannelParams& params,
                              const std::string& command, CrossChannelCounters& counters,
                              uint64_t now_ms) {
  Tree root(cJSON_CreateObject());
  if (!root) return std::string();
  cJSON* r = root.get();
  addText(r, "appId", id.appId);
  addText(r, "cname", id.cname);
  addText(r, "uid", std::to_string(id.uid));
  addText(r, "sdkVersion", id.sdkVersion);
  addText(r, "sid", id.sid);
  addNumber(r, "seq", counters.takeSeq());
  addNumber(r, "ts", static_cast<double>(now_ms));
  addNumber(r, "requestId", counters.takeRequestId());
  cJSON_AddTrueToObject(r, "allocate");
  cJSON* inner = cJSON_AddObjectToObject(r, "clientRequest");
  if (inner == nullptr) return std::string();
  addText(inner, "command", command);
  switch (getCrossChannelCommandType(command)) {
    case kCrossCommandSetSourceChannel:
      addText(inner, "token", params.srcToken);
      addText(inner, "channelName", params.srcChannel);
      // The source uid travels only in SetSourceUserId.
      addText(inner, "uid", "0");
      break;
    case kCrossCommandSetSourceUserId:
      addText(inner, "uid", params.srcUid);
      break;
    case kCrossCommandSetDestChannel:
      addText(inner, "channelName", params.destChannel);
      addText(inner, "token", params.destToken);
      addText(inner, "uid", params.destUid);
      break;
    default:
      break;
  }
  return print(root);
}

std::string buildPing(const CrossChannelIdentity& id, CrossChannelCounters& counters,
                      uint64_t now_ms) {
  Tree root(cJSON_CreateObject());
  if (!root) return std::string();
  cJSON* r = root.get();
  addText(r, "appId", id.appId);
  addText(r, "cname", id.cname);
  addText(r, "uid", std::to_string(id.uid));
  addText(r, "command", "ping");
  addText(r, "sid", id.sid);
  addNumber(r, "ts", static_cast<double>(now_ms));
  addNumber(r, "requestId", counters.takeRequestId());
  return print(root);
}

CrossChannelAnswer readCrossChannelResponse(const std::string& text) {
  return readAnswer(text, "serverResponse", "result");
}

CrossChannelAnswer readCrossChannelStatus(const std::string& text) {
  return readAnswer(text, "serverStatus", "state");
}

CrossChannelPong readCrossChannelPong(const std::string& text) {
  CrossChannelPong pong;
  commons::JsonDocument doc;
  if (!doc.parse(text) || !doc.isObject()) return pong;
  pong.command = textOf(doc, "command");
  pong.sid = textOf(doc, "sid");
  pong.cname = textOf(doc, "cname");
  pong.requestId = doc.getUint("requestId", 0);
  pong.uid = textOf(doc, "uid");
  return pong;
}

}  // namespace worker_manager
}  // namespace qovix
