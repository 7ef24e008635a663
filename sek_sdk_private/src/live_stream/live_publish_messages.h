#ifndef SEK_SDK_PRIVATE_SRC_LIVE_STREAM_LIVE_PUBLISH_MESSAGES_H_
#define SEK_SDK_PRIVATE_SRC_LIVE_STREAM_LIVE_PUBLISH_MESSAGES_H_

// The JSON texts with which live streaming to CDN asks the access points for
// a worker and then drives that worker: the worker allocation request and
// answer, and the task requests (quit, publish, unpublish, transcoding) with
// their answers. Task requests print in the compact form (cJSON's formatted
// print without line feeds and tabs: no white space but ", " between array
// elements); the allocation request prints unformatted.
//
//   PublishStreamRequest request;
//   request.url = "rtmp://cdn.example/live/key";  request.workerToken = token;
//   std::string text = toJson(request);
//   PublishStreamResponse answer;  parse(answer, workerText);

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qovix {
namespace live_stream {

extern const char kCommandLoginLiveStream[];
extern const char kCommandPublishStream[];
extern const char kCommandDestroyLiveStream[];
extern const char kCommandUnpublishStream[];
extern const char kCommandUpdateTranscoding[];
extern const char kCommandPublishStreamStatus[];
extern const char kCommandInjectStream[];
extern const char kCommandUninjectStream[];
extern const char kActionRequest[];
extern const char kActionResponse[];
extern const char kActionStatus[];
extern const char kCommandAllocateEdge[];

// Texts from workers and access points above this size are not parsed:
// every field then reads its default.
constexpr size_t kMaxPeerText = 64 * 1024;
// Servers taken from one allocation answer; the rest are ignored.
constexpr size_t kMaxAllocatedServers = 32;

constexpr uint16_t kTaskServerType = 20;
constexpr uint16_t kUriDestroyLiveStream = 502;
constexpr uint16_t kUriUnpublishRequest = 508;
constexpr uint16_t kUriUnpublishResponse = 509;
constexpr uint16_t kUriPublishRequest = 529;
constexpr uint16_t kUriPublishResponse = 530;
constexpr uint16_t kUriTranscodingRequest = 531;
constexpr uint16_t kUriTranscodingResponse = 532;

// The application's calls, carried to the managers (never serialised).
struct PublishUrlRequest {
  static constexpr uint16_t kServerType = 0;
  static constexpr uint16_t kUri = 24;
  std::string url;
  bool transcodingEnabled = false;
};

struct TranscodingUserLayout {
  uint32_t uid = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t zOrder = 0;
  double alpha = 1.0;
  int32_t audioChannel = 0;
};

struct TranscodingImageLayout {
  std::string url;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t zOrder = 0;
  double alpha = 1.0;
};

struct TranscodingRequest {
  static constexpr uint16_t kServerType = 0;
  static constexpr uint16_t kUri = 23;
  int32_t width = 0;
  int32_t height = 0;
  int32_t videoGop = 0;
  int32_t videoFramerate = 0;
  int32_t videoCodecProfile = 0;
  int32_t videoBitrate = 0;
  std::vector<TranscodingImageLayout> images;
  bool lowLatency = false;
  int32_t audioSampleRate = 0;
  int32_t audioBitrate = 0;
  int32_t audioChannels = 0;
  int32_t audioCodecProfile = 0;
  uint32_t backgroundColor = 0;
  std::string userConfigExtraInfo;
  std::string metadata;
  std::vector<TranscodingUserLayout> users;
};

// The transcoding settings as sent.
struct TranscodingConfig {
  int32_t width = 0;
  int32_t height = 0;
  int32_t videoGop = 0;
  int32_t videoFramerate = 0;
  int32_t videoCodecProfile = 0;
  int32_t videoBitrate = 0;
  bool lowLatency = false;
  int32_t audioSampleRate = 0;
  int32_t audioBitrate = 0;
  int32_t audioChannels = 0;
  int32_t audioCodecProfile = 0;
  uint32_t backgroundColor = 0;
  std::string userConfigExtraInfo;
  std::string metadata;
  std::vector<TranscodingUserLayout> userConfigs;
  std::vector<TranscodingImageLayout> images;
};

struct DestroyLiveStreamRequest {
  uint16_t uri = kUriDestroyLiveStream;
  std::string command = kCommandDestroyLiveStream;
  std::string sid;
  uint16_t seq = 0;
  uint64_t ts = 0;
  std::string cname;
  uint32_t uid = 0;
  uint32_t vid = 0;
};

struct PublishStreamRequest {
  uint16_t uri = kUriPublishRequest;
  uint16_t seq = 0;
  std::string command = kCommandPublishStream;
  std::string sid;
  uint32_t vid = 0;
  std::string cname;
  uint32_t uid = 0;
  uint64_t ts = 0;
  std::string workerToken;
  std::string sdkVersion;
  std::string url;
  std::unique_ptr<TranscodingConfig> transcodingConfig;
};

struct UnpublishStreamRequest {
  uint16_t uri = kUriUnpublishRequest;
  std::string command = kCommandUnpublishStream;
  std::string sid;
  uint32_t seq = 0;
  uint64_t ts = 0;
  std::string cname;
  uint32_t uid = 0;
  uint32_t vid = 0;
  std::string url;
};

struct UpdateTranscodingRequest {
  uint16_t uri = kUriTranscodingRequest;
  uint16_t seq = 0;
  std::string command = kCommandUpdateTranscoding;
  std::string sid;
  uint32_t vid = 0;
  std::string cname;
  uint32_t uid = 0;
  uint64_t ts = 0;
  std::unique_ptr<TranscodingConfig> transcodingConfig;
};

// A worker's answer to a task; the record's uri is replaced by the text's.
struct TaskResponse {
  explicit TaskResponse(uint16_t record_uri) : uri(record_uri) {}
  uint16_t uri;
  std::string command = kActionResponse;
  int32_t code = -1;
  std::string sid;
  uint16_t seq = 0;
  uint64_t serverTs = 0;
  uint32_t uid = 0;
  std::string cname;
  uint32_t vid = 0;
  std::string url;
  std::string reason;
};
struct PublishStreamResponse : TaskResponse {
  PublishStreamResponse() : TaskResponse(kUriPublishResponse) {}
};
struct UnpublishStreamResponse : TaskResponse {
  UnpublishStreamResponse() : TaskResponse(kUriUnpublishResponse) {}
};
// Has no url: the text's "url" is not read.
struct UpdateTranscodingResponse : TaskResponse {
  UpdateTranscodingResponse() : TaskResponse(kUriTranscodingResponse) {}
};

struct WorkerAllocationRequest {
  std::string command = kCommandAllocateEdge;
  std::string sid;
  std::string appId;
  std::string cname;
  std::string uid;
  uint32_t seq = 0;
  std::string version;
  uint64_t ts = 0;  // not printed
  bool highResolution = false;
};

struct ServerEntry {
  std::string account;
  std::string address;
  uint32_t port = 0;
};

struct WorkerAllocationResponse {
  int32_t code = -1;
  std::string reason;
  std::string workerToken;
  uint32_t vid = 0;
  std::vector<ServerEntry> servers;  // at most kMaxAllocatedServers
};

// Formatted print with every line feed and tab removed.
std::string compactJson(const cJSON* tree);

std::string toJson(const DestroyLiveStreamRequest& request);
std::string toJson(const PublishStreamRequest& request);
std::string toJson(const UnpublishStreamRequest& request);
std::string toJson(const UpdateTranscodingRequest& request);
std::string toJson(const WorkerAllocationRequest& request);
// Owned trees for embedding.
cJSON* toJson(const TranscodingConfig& config);
cJSON* toJson(const TranscodingUserLayout& user);
cJSON* toJson(const TranscodingImageLayout& image);

// Always 0; missing, mistyped or unreadable members take their defaults.
int parse(PublishStreamResponse& out, const std::string& text);
int parse(UnpublishStreamResponse& out, const std::string& text);
int parse(UpdateTranscodingResponse& out, const std::string& text);
// `secure` reads the port from "tcps" (default 0), else from "tcp"
// (default 30000); a server with port 0 is dropped.
int parse(WorkerAllocationResponse& out, const std::string& text, bool secure);

}  // namespace live_stream
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_LIVE_STREAM_LIVE_PUBLISH_MESSAGES_H_
