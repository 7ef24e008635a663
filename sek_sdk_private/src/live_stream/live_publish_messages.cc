#include "sek_sdk_private/src/live_stream/live_publish_messages.h"

#include <algorithm>

#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace live_stream {

const char kCommandLoginLiveStream[] = "LoginLiveStream";
const char kCommandPublishStream[] = "PublishStream";
const char kCommandDestroyLiveStream[] = "DestroyLiveStream";
const char kCommandUnpublishStream[] = "UnpublishStream";
const char kCommandUpdateTranscoding[] = "UpdateTranscoding";
const char kCommandPublishStreamStatus[] = "PublishStreamStatus";
const char kCommandInjectStream[] = "InjectStream";
const char kCommandUninjectStream[] = "UninjectStream";
const char kActionRequest[] = "request";
const char kActionResponse[] = "response";
const char kActionStatus[] = "status";
const char kCommandAllocateEdge[] = "convergeAllocateEdge";

namespace {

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

// Texts too large to be a worker's answer read as empty.
bool parseObject(commons::JsonDocument& doc, const std::string& text) {
  return text.size() <= kMaxPeerText && doc.parse(text) && doc.isObject();
}

int parseTask(TaskResponse& out, const std::string& text, bool with_url) {
  commons::JsonDocument doc;
  if (!parseObject(doc, text)) doc = commons::JsonDocument();
  out.uri = static_cast<uint16_t>(doc.getUint("uri", 0));
  out.command = doc.getString("command", kActionResponse);
  out.code = static_cast<int32_t>(doc.getUint("code", 0xFFFFFFFFu));
  out.sid = doc.getString("sid", "");
  out.seq = static_cast<uint16_t>(doc.getUint("seq", 0));
  out.serverTs = doc.getUint("server_ts", 0);
  out.uid = doc.getUint("uid", 0);
  out.cname = doc.getString("cname", "");
  out.vid = doc.getUint("vid", 0);
  if (with_url) out.url = doc.getString("url", "");
  out.reason = doc.getString("reason", "");
  return 0;
}

// Where a user's picture or an image stands on the transcoded canvas.
template <class Layout>
void addPlacement(cJSON* out, const Layout& layout) {
  addNumber(out, "x", layout.x);
  addNumber(out, "y", layout.y);
  addNumber(out, "width", layout.width);
  addNumber(out, "height", layout.height);
  addNumber(out, "zOrder", layout.zOrder);
  addNumber(out, "alpha", layout.alpha);
}

}  // namespace

std::string compactJson(const cJSON* tree) {
  char* printed = cJSON_Print(tree);
  if (printed == nullptr) return std::string();
  std::string text(printed);
  cJSON_free(printed);
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  text.erase(std::remove(text.begin(), text.end(), '\t'), text.end());
  return text;
}

cJSON* toJson(const TranscodingUserLayout& user) {
  cJSON* out = cJSON_CreateObject();
  addNumber(out, "uid", user.uid);
  addPlacement(out, user);
  addNumber(out, "audioChannel", user.audioChannel);
  return out;
}

cJSON* toJson(const TranscodingImageLayout& image) {
  cJSON* out = cJSON_CreateObject();
  addText(out, "url", image.url);
  addPlacement(out, image);
  return out;
}

cJSON* toJson(const TranscodingConfig& config) {
  cJSON* out = cJSON_CreateObject();
  addNumber(out, "width", config.width);
  addNumber(out, "height", config.height);
  addNumber(out, "videoGop", config.videoGop);
  addNumber(out, "videoFramerate", config.videoFramerate);
  addNumber(out, "videoFrameRate", config.videoFramerate);
  addNumber(out, "videoBitrate", config.videoBitrate);
  addNumber(out, "audioSampleRate", config.audioSampleRate);
  addNumber(out, "audioBitrate", config.audioBitrate);
  addNumber(out, "audioCodecProfile", config.audioCodecProfile);
  addNumber(out, "audioChannels", config.audioChannels);
  cJSON_AddBoolToObject(out, "lowLatency", config.lowLatency ? 1 : 0);
  addNumber(out, "videoCodecProfile", config.videoCodecProfile);
  addNumber(out, "backgroundColor", config.backgroundColor);
  addText(out, "userConfigExtraInfo", config.userConfigExtraInfo);
  addText(out, "metadata", config.metadata);
  cJSON* users = cJSON_AddArrayToObject(out, "userConfigs");
  for (const TranscodingUserLayout& user : config.userConfigs) {
    cJSON_AddItemToArray(users, toJson(user));
  }
  cJSON* images = cJSON_AddArrayToObject(out, "images");
  for (const TranscodingImageLayout& image : config.images) {
    cJSON_AddItemToArray(images, toJson(image));
  }
  return out;
}

namespace {

// The head of a publish, unpublish or transcoding task.
template <class Request>
void addTaskHead(cJSON* out, const Request& request) {
  addNumber(out, "uri", request.uri);
  addText(out, "command", request.command);
  addText(out, "sid", request.sid);
  addNumber(out, "seq", request.seq);
  addNumber(out, "ts", static_cast<double>(request.ts));
  addText(out, "cname", request.cname);
  addNumber(out, "uid", request.uid);
  addNumber(out, "vid", request.vid);
}

void addTranscoding(cJSON* out, const std::unique_ptr<TranscodingConfig>& config) {
  if (config) cJSON_AddItemToObject(out, "transcodingConfig", toJson(*config));
}

}  // namespace

std::string toJson(const DestroyLiveStreamRequest& request) {
  Tree tree(cJSON_CreateObject());
  addNumber(tree.get(), "uri", request.uri);
  addText(tree.get(), "sid", request.sid);
  addText(tree.get(), "command", request.command);
  addNumber(tree.get(), "seq", request.seq);
  addNumber(tree.get(), "ts", static_cast<double>(request.ts));
  addText(tree.get(), "cname", request.cname);
  addNumber(tree.get(), "uid", request.uid);
  addNumber(tree.get(), "vid", request.vid);
  return compactJson(tree.get());
}

std::string toJson(const PublishStreamRequest& request) {
  Tree tree(cJSON_CreateObject());
  cJSON* out = tree.get();
  addTaskHead(out, request);
  addText(out, "url", request.url);
  addText(out, "lbesChannelKey", request.workerToken);
  addText(out, "workerToken", request.workerToken);
  addText(out, "sdkVersion", request.sdkVersion);
  addTranscoding(out, request.transcodingConfig);
  return compactJson(out);
}

std::string toJson(const UnpublishStreamRequest& request) {
  Tree tree(cJSON_CreateObject());
  cJSON* out = tree.get();
  addTaskHead(out, request);
  addText(out, "url", request.url);
  return compactJson(out);
}

std::string toJson(const UpdateTranscodingRequest& request) {
  Tree tree(cJSON_CreateObject());
  cJSON* out = tree.get();
  addTaskHead(out, request);
  addTranscoding(out, request.transcodingConfig);
  return compactJson(out);
}

std::string toJson(const WorkerAllocationRequest& request) {
  Tree tree(cJSON_CreateObject());
  cJSON* out = tree.get();
  addText(out, "command", request.command);
  addText(out, "sid", request.sid);
  addText(out, "appId", request.appId);
  addText(out, "cname", request.cname);
  addText(out, "uid", request.uid);
  addNumber(out, "seq", static_cast<int32_t>(request.seq));
  addText(out, "version", request.version);
  cJSON_AddBoolToObject(out, "highResolution", request.highResolution ? 1 : 0);
  char* printed = cJSON_PrintUnformatted(out);
  if (printed == nullptr) return std::string();
  std::string text(printed);
  cJSON_free(printed);
  return text;
}

int parse(PublishStreamResponse& out, const std::string& text) {
  return parseTask(out, text, true);
}
int parse(UnpublishStreamResponse& out, const std::string& text) {
  return parseTask(out, text, true);
}
int parse(UpdateTranscodingResponse& out, const std::string& text) {
  return parseTask(out, text, false);
}

int parse(WorkerAllocationResponse& out, const std::string& text, bool secure) {
  commons::JsonDocument doc;
  if (!parseObject(doc, text)) doc = commons::JsonDocument();
  out.code = doc.getInt("code", -1);
  out.reason = doc.getString("reason", "");
  out.workerToken = doc.getString("workerToken", "");
  out.vid = doc.getUint("vid", 0);
  const commons::JsonDocument servers = doc.getArray("servers");
  if (!servers.isArray()) return 0;
  for (const cJSON* item = servers.root()->child; item != nullptr; item = item->next) {
    if (out.servers.size() >= kMaxAllocatedServers) break;
    const commons::JsonDocument server(const_cast<cJSON*>(item), false);
    ServerEntry entry;
    entry.account = server.getString("veskAccount", "");
    entry.address = server.getString("address", "");
    entry.port = secure ? server.getUint("tcps", 0) : server.getUint("tcp", 30000);
    if (entry.port == 0) {
      commons::log(commons::kLogWarning, "%s hasn't tcps port ignore it",
                   entry.address.size() <= 64 ? entry.address.c_str() : "(long address)");
      continue;
    }
    out.servers.push_back(std::move(entry));
  }
  return 0;
}

}  // namespace live_stream
}  // namespace qovix
