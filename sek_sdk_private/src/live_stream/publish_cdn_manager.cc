#include "sek_sdk_private/src/live_stream/publish_cdn_manager.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk/src/utils/log/log_redaction.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/thread/task_location.h"

namespace qovix {
namespace live_stream {

using rtc::errorResult;
using rtc::kErrInvalidArgument;
using rtc::kErrNotReady;
namespace {

using commons::kLogDebug;
using commons::kLogError;
using commons::kLogInfo;
using commons::kLogWarning;

const char* const kStreamTypeTags[] = {"n", "m", "r", "j"};

// URLs in log lines keep scheme, host and application: the stream name
// (the CDN's publishing key) and any query are masked. Built only when some
// line of the levels that show URLs will be written.
std::string shown(const std::string& url) {
  if (!commons::logAccepts(kLogInfo | kLogWarning | kLogError | kLogDebug)) return std::string();
  return commons::redactForLog(url);
}

}  // namespace

TaskResult mapPublishCode(int32_t code) {
  switch (code) {
    case 0:
    case 20:
    case 200:
      return {0, 0};
    case 400:
    case 450:
    case 453:
      return {1, 1};
    case 404:
    case 452:
      return {9, 9};
    case 429:
      return {6, 6};
    case 451:
      return {10, 10};
    case 454:
      return {12, 0};
    case 455:
      return {7, 7};
    case 456:
      return {8, 8};
    case 500:
    case 501:
      return {4, 4};
    default:
      if (code >= 30 && code <= 36) return {11, 0};
      return {-1, 0};
  }
}

TaskResult mapUnpublishCode(int32_t code) {
  switch (code) {
    case 0:
    case 200:
      return {0, 0};
    case 404:
    case 452:
      return {9, 9};
    case 456:
      return {8, 8};
    default:
      return {-1, 4};
  }
}

TaskResult mapTranscodingCode(int32_t code) {
  switch (code) {
    case 0:
    case 200:
      return {0, 0};
    case 404:
      return {9, 9};
    case 452:
      return {9, 0};
    case 500:
    case 501:
      return {4, 4};
    default:
      return {-1, 4};
  }
}

PublishCdnManager::PublishCdnManager(std::shared_ptr<LiveStreamContext> context, int stream_type,
                                     std::shared_ptr<LiveStreamObservers> observers)
    : context_(std::move(context)), stream_type_(stream_type), observers_(std::move(observers)) {
  context_->publishEvent.connect(this,
                                 [this](const LiveStreamEvent& event) { onTaskEvent(event); });
}

PublishCdnManager::~PublishCdnManager() {
  clear();
  observers_.reset();
  cmd_timer_.reset();
  service_.reset();
  disconnectAllSignals();
  context_.reset();
}

const char* PublishCdnManager::tag() const {
  return stream_type_ >= 0 && stream_type_ <= 3 ? kStreamTypeTags[stream_type_] : "n";
}

std::unique_ptr<ILiveStreamService> PublishCdnManager::makeService(bool high_resolution) {
  return std::make_unique<LiveStreamService>(stream_type_, high_resolution, this, context_);
}

bool PublishCdnManager::isServiceJoined() const { return service_ && service_->isJoined(); }

void PublishCdnManager::startService() {
  if (isServiceJoined()) return;
  // The product is computed wide: a huge canvas must not wrap to "small".
  const bool high_resolution =
      cached_transcoding_ && static_cast<int64_t>(cached_transcoding_->width) *
                                     static_cast<int64_t>(cached_transcoding_->height) >
                                 kHighResolutionPixels;
  if (!service_) service_ = makeService(high_resolution);
  service_->connect();
}

int PublishCdnManager::publishUrl(const PublishUrlRequest& request) {
  const std::string& url = request.url;
  if (request.transcodingEnabled && !cached_transcoding_) {
    commons::log(kLogError, "[pcdn/%s] no available transcoding for url", tag());
    postPublished(url, 2);
    postStateChanged(url, kStreamingFailure, 1);
    return errorResult(kErrInvalidArgument);
  }
  if (!context_->params.broadcaster) {
    UrlEntry& entry = urls_[url];
    entry.transcodingEnabled = request.transcodingEnabled;
    entry.cmdState = kPublishCached;
    entry.state = kStreamingIdle;
    entry.timestampMs = -1;
    return 0;
  }
  auto found = urls_.find(url);
  if (found == urls_.end()) {
    UrlEntry entry;
    entry.transcodingEnabled = request.transcodingEnabled;
    entry.cmdState = kPublishing;
    entry.timestampMs = static_cast<int64_t>(now());
    urls_.emplace(url, entry);
  } else {
    found->second.timestampMs = static_cast<int64_t>(now());
    found->second.cmdState = kPublishing;
    found->second.transcodingEnabled = request.transcodingEnabled;
  }
  setUrlState(url, kReasonPublishing, 0);
  armCmdTimer();
  return publish(url, request.transcodingEnabled ? cached_transcoding_.get() : nullptr);
}

int PublishCdnManager::publish(const std::string& url, const TranscodingRequest* transcoding) {
  if (!isServiceJoined()) {
    commons::log(kLogError, "[pcdn/%s] publish %s error, worker not joined", tag(),
                 shown(url).c_str());
    return 0;
  }
  if (url.empty()) {
    commons::log(kLogError, "[pcdn/%s] publish url is empty", tag());
    postStateChanged(url, kStreamingFailure, 1);
    return errorResult(kErrInvalidArgument);
  }
  PublishStreamRequest request;
  request.seq = static_cast<uint16_t>(++seq_);
  request.sid = context_->params.sid;
  request.vid = service_->vid();
  request.cname = context_->params.channelName;
  request.uid = context_->params.uid;
  request.ts = now();
  request.workerToken = service_->workerToken();
  request.url = url;
  if (transcoding != nullptr) request.transcodingConfig = transcodingConfig();
  const std::string text = toJson(request);
  const int result = service_->sendTaskRequest(text, true);
  commons::log(kLogInfo, "[pcdn/%s] publish url: %s", tag(), shown(url).c_str());
  emitRequest(kCommandPublishStream, url, text);
  if (result != 0)
    commons::log(kLogError, "[pcdn/%s] failed to send publish request, code: %d", tag(), result);
  return result;
}

int PublishCdnManager::unpublishUrl(const std::string& url, bool transcoding_enabled, bool force) {
  if (url.empty()) return errorResult(kErrInvalidArgument);
  UrlEntry& entry = urls_[url];
  entry.transcodingEnabled = transcoding_enabled;
  entry.cmdState = kUnpublishing;
  entry.timestampMs = static_cast<int64_t>(now());
  if (!force && !context_->params.broadcaster) return 0;
  armCmdTimer();
  return unpublish(url);
}

int PublishCdnManager::unpublish(const std::string& url) {
  if (!isServiceJoined()) return errorResult(kErrNotReady);
  UnpublishStreamRequest request;
  request.seq = static_cast<uint32_t>(++seq_);
  request.sid = context_->params.sid;
  request.ts = now();
  request.cname = context_->params.channelName;
  request.uid = context_->params.uid;
  request.vid = service_->vid();
  request.url = url;
  const std::string text = toJson(request);
  // The request itself carries the session id and the full URL: the line
  // names the command and the masked URL only.
  commons::log(kLogInfo, "[pcdn/%s] unpublish, json: %s %s", tag(), request.command.c_str(),
               shown(url).c_str());
  const int result = service_->sendTaskRequest(text, false);
  if (result != 0) return result;
  emitRequest(kCommandUnpublishStream, url, text);
  return 0;
}

int PublishCdnManager::updateTranscoding(const TranscodingRequest& transcoding) {
  cached_transcoding_ = std::make_unique<TranscodingRequest>(transcoding);
  if (!context_->params.broadcaster) {
    commons::log(kLogError, "[pcdn/%s] current role is not a broadcaster", tag());
    return 0;
  }
  if (!isServiceJoined()) {
    commons::log(kLogInfo, "[pcdn/%s] waiting joined status to send transcoding info", tag());
    if (!urls_.empty()) {
      transcoding_pending_ = true;
      commons::log(kLogInfo, "[pcdn/%s] need update transcoding info", tag());
    }
    return errorResult(kErrNotReady);
  }
  bool accepted = false;
  for (const auto& entry : urls_) {
    if (entry.second.cmdState == kPublishSuccess || entry.second.cmdState == kRepublish) {
      accepted = true;
      break;
    }
  }
  if (!accepted) {
    transcoding_pending_ = true;
    commons::log(kLogError,
                 "[pcdn/%s] cached transcoding message, because not stay PUBLISH_SUCCESS or "
                 "REPUBLISH",
                 tag());
    return 0;
  }
  std::string text;
  const int result = sendTranscoding(&text);
  if (result != 0) {
    commons::log(kLogError, "[pcdn/%s] failed to send transcoding", tag());
  } else {
    commons::log(kLogInfo, "[pcdn/%s] success to send transcoding", tag());
  }
  emitRequest(kCommandUpdateTranscoding, std::string(), text);
  return result;
}

int PublishCdnManager::sendTranscoding(std::string* text) {
  UpdateTranscodingRequest request;
  request.seq = static_cast<uint16_t>(++seq_);
  request.sid = context_->params.sid;
  request.vid = service_->vid();
  request.cname = context_->params.channelName;
  request.uid = context_->params.uid;
  request.ts = now();
  request.transcodingConfig = transcodingConfig();
  *text = toJson(request);
  return service_->sendTaskRequest(*text, false);
}

std::unique_ptr<TranscodingConfig> PublishCdnManager::transcodingConfig() const {
  auto config = std::make_unique<TranscodingConfig>();
  if (!cached_transcoding_) return config;
  const TranscodingRequest& from = *cached_transcoding_;
  config->width = from.width;
  config->height = from.height;
  config->videoGop = from.videoGop;
  config->videoFramerate = from.videoFramerate;
  config->videoCodecProfile = from.videoCodecProfile;
  config->videoBitrate = from.videoBitrate;
  config->lowLatency = from.lowLatency;
  config->audioSampleRate = from.audioSampleRate;
  config->audioBitrate = from.audioBitrate;
  config->audioChannels = from.audioChannels;
  config->audioCodecProfile = from.audioCodecProfile;
  config->backgroundColor = from.backgroundColor;
  config->userConfigExtraInfo = from.userConfigExtraInfo;
  config->metadata = from.metadata;
  const size_t users = std::min(from.users.size(), kMaxTranscodingUsers);
  config->userConfigs.assign(from.users.begin(), from.users.begin() + users);
  config->images = from.images;
  return config;
}

void PublishCdnManager::sendCachedTranscoding() {
  if (stream_type_ != kStreamTypeMix || !cached_transcoding_) return;
  if (!context_->params.broadcaster) {
    commons::log(kLogError, "[pcdn/%s] current role is not a broadcaster", tag());
    return;
  }
  if (!isServiceJoined()) {
    commons::log(kLogError, "[pcdn/%s] failed to send cached transcoding, because of not joined",
                 tag());
    return;
  }
  std::string text;
  const int result = sendTranscoding(&text);
  if (result != 0) {
    commons::log(kLogError, "[pcdn/%s] failed to send cached transcoding info, code: %d", tag(),
                 result);
  } else {
    transcoding_pending_ = false;
    commons::log(kLogInfo, "[pcdn/%s] success to send cached transcoding info, code: %d", tag(),
                 result);
  }
  emitRequest(kCommandUpdateTranscoding, std::string(), text);
}

void PublishCdnManager::emitRequest(const char* command, const std::string& url,
                                    const std::string& body) {
  LiveStreamEvent event;
  event.command = command;
  event.action = kActionRequest;
  event.streamType = stream_type_;
  event.url = url;
  event.body = body;
  context_->publishEvent.emit(event);
}

void PublishCdnManager::restartStreams() {
  std::vector<std::pair<std::string, bool>> accepted;
  for (const auto& entry : urls_) {
    if (entry.second.cmdState == kPublishSuccess || entry.second.cmdState == kRepublish)
      accepted.emplace_back(entry.first, entry.second.transcodingEnabled);
  }
  for (const auto& url : accepted) {
    commons::log(kLogInfo, "[pcdn/%s] restart stream: url%s", tag(), shown(url.first).c_str());
    PublishUrlRequest request;
    request.url = url.first;
    request.transcodingEnabled = url.second;
    publishUrl(request);
    auto found = urls_.find(url.first);
    if (found != urls_.end()) found->second.cmdState = kRepublish;
  }
}

void PublishCdnManager::restartCachedStreams() {
  if (!context_->params.broadcaster || !isServiceJoined()) return;
  std::vector<std::pair<std::string, bool>> cached;
  std::vector<std::pair<std::string, bool>> unpublishing;
  for (const auto& entry : urls_) {
    if (entry.second.cmdState == kPublishCached || entry.second.cmdState == kPublishing)
      cached.emplace_back(entry.first, entry.second.transcodingEnabled);
  }
  for (const auto& url : cached) {
    commons::log(kLogInfo, "[pcdn/%s] restart cached publish stream: url%s", tag(),
                 shown(url.first).c_str());
    PublishUrlRequest request;
    request.url = url.first;
    request.transcodingEnabled = url.second;
    publishUrl(request);
  }
  if (transcoding_pending_) {
    sendCachedTranscoding();
    commons::log(kLogDebug, "[pcdn/%s] update transcoding", tag());
  }
  for (const auto& entry : urls_) {
    if (entry.second.cmdState == kUnpublishing)
      unpublishing.emplace_back(entry.first, entry.second.transcodingEnabled);
  }
  for (const auto& url : unpublishing) {
    commons::log(kLogInfo, "[pcdn/%s] restart cached unpublish stream: url%s", tag(),
                 shown(url.first).c_str());
    unpublishUrl(url.first, url.second, false);
  }
}

void PublishCdnManager::onConnectionLost(int) {
  std::vector<std::string> accepted;
  for (auto& entry : urls_) {
    if (entry.second.cmdState == kPublishSuccess) {
      entry.second.timestampMs = static_cast<int64_t>(now());
      accepted.push_back(entry.first);
    }
  }
  for (const auto& url : accepted) setUrlState(url, kReasonConnectionLost, 0);
  removeUnpublished();
}

void PublishCdnManager::clear() {
  std::vector<std::pair<std::string, bool>> live;
  for (const auto& entry : urls_) {
    const int32_t state = entry.second.state;
    if (state == kStreamingConnecting || state == kStreamingRunning ||
        state == kStreamingRecovering) {
      live.emplace_back(entry.first, entry.second.transcodingEnabled);
    }
  }
  for (const auto& url : live) unpublishUrl(url.first, url.second, true);
  urls_.clear();
  cached_transcoding_.reset();
}

void PublishCdnManager::removeUnpublished() {
  for (auto it = urls_.begin(); it != urls_.end();) {
    if (it->second.cmdState == kUnpublished) {
      it = urls_.erase(it);
    } else {
      ++it;
    }
  }
}

void PublishCdnManager::armCmdTimer() {
  if (cmd_timer_) return;
  cmd_timer_ = context_->createTimer([this] { onCmdTimer(); }, kCmdTimerMs, 0);
}

void PublishCdnManager::resetCmdTimer() {
  if (!urls_.empty()) return;
  cmd_timer_.reset();
  commons::log(kLogDebug, "[pcdn/%s] cmd timer reset", tag());
}

void PublishCdnManager::onCmdTimer() {
  removeUnpublished();
  if (urls_.empty()) {
    removeUnpublished();
    resetCmdTimer();
    return;
  }
  // The walk takes the URLs first: the time-out events run onTaskEvent()
  // inside this loop, which changes entries but erases none.
  std::vector<std::string> names;
  names.reserve(urls_.size());
  for (const auto& entry : urls_) names.push_back(entry.first);
  for (const std::string& url : names) {
    auto found = urls_.find(url);
    if (found == urls_.end()) continue;
    {
      const UrlEntry& entry = found->second;
      const uint64_t current = now();
      const uint64_t elapsed = current - static_cast<uint64_t>(entry.timestampMs);
      if ((entry.cmdState == kPublishing || entry.cmdState == kUnpublishing ||
           entry.cmdState == kRepublish) &&
          elapsed > kCommandTimeoutMs) {
        const char* command =
            entry.cmdState == kUnpublishing ? kCommandUnpublishStream : kCommandPublishStream;
        commons::log(kLogError, "[pcdn/%s] timeout for %s", tag(), command);
        LiveStreamEvent event;
        event.command = command;
        event.action = kActionResponse;
        event.streamType = stream_type_;
        event.url = url;
        event.result = 3;
        event.elapsedMs = static_cast<int>(current - static_cast<uint64_t>(entry.timestampMs));
        context_->publishEvent.emit(event);
      }
    }
    found = urls_.find(url);
    if (found == urls_.end()) continue;
    const uint64_t elapsed = now() - static_cast<uint64_t>(found->second.timestampMs);
    if (found->second.cmdState == kUnpublishTimeout && elapsed > kLongWaitMs) {
      setUrlState(url, kReasonUnpublishWaitOver, 0);
      found = urls_.find(url);
      if (found != urls_.end()) found->second.cmdState = kUnpublished;
    }
    found = urls_.find(url);
    if (found == urls_.end()) continue;
    const uint64_t since = now() - static_cast<uint64_t>(found->second.timestampMs);
    if (found->second.state == kStreamingRecovering && since > kLongWaitMs) {
      setUrlState(url, kReasonRecoveringTooLong, 3);
      found = urls_.find(url);
      if (found != urls_.end()) found->second.cmdState = kPublishFailed;
    }
  }
  removeUnpublished();
  resetCmdTimer();
}

void PublishCdnManager::setUrlState(const std::string& url, int32_t reason, int32_t error_code) {
  commons::log(kLogInfo, "[pcdn/%s] streaming: %s, state change reason %d, err_code %d", tag(),
               shown(url).c_str(), reason, error_code);
  UrlEntry& entry = urls_[url];
  const int32_t old = entry.state;
  int32_t next = old;
  switch (reason) {
    case kReasonPublishing:
      if (old == kStreamingIdle || old == kStreamingFailure) next = kStreamingConnecting;
      break;
    case kReasonAccepted:
      next = kStreamingRunning;
      break;
    case kReasonRecoveringResult:
    case kReasonConnectionLost:
      if (old == kStreamingConnecting || old == kStreamingRunning) next = kStreamingRecovering;
      break;
    case kReasonFailure:
    case kReasonRecoveringTooLong:
    case kReasonPublishTimeout:
      next = kStreamingFailure;
      break;
    case kReasonUnpublished:
    case kReasonUnpublishWaitOver:
      next = kStreamingIdle;
      break;
    case kReasonUnpublishError:
      next = kStreamingFailure;
      break;
    default:
      break;
  }
  if (reason == kReasonUnpublished || reason == kReasonUnpublishError ||
      reason == kReasonUnpublishWaitOver) {
    entry.state = next;
    if (std::shared_ptr<ILiveStreamResultSink> manager = context_->manager.lock())
      manager->onStateChanged(stream_type_, url, next, error_code);
    return;
  }
  if (next == old) return;
  commons::log(kLogInfo, "[pcdn/%s] state change from %d to %d for streaming: %s, ", tag(), old,
               next, shown(url).c_str());
  entry.state = next;
  postStateChanged(url, next, error_code);
}

int32_t PublishCdnManager::elapsedFor(const std::string& url) const {
  auto found = urls_.find(url);
  if (found == urls_.end()) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(now()) -
                              static_cast<uint32_t>(found->second.timestampMs));
}

void PublishCdnManager::onMessage(int code, const std::string& text) {
  if (text.empty()) {
    commons::log(kLogError, "[pcdn/%s] empty message", tag());
    return;
  }
  // The answer may echo the worker token: the line shows it masked.
  if (commons::logAccepts(kLogDebug)) {
    commons::log(kLogDebug, "[pcdn/%s] received message: %s", tag(),
                 commons::redactForLog(text).c_str());
  }
  std::string command = "UnknownTask";
  commons::JsonDocument document;
  if (text.size() <= kMaxPeerText && document.parse(text))
    command = document.getString("command", "UnknownTask");
  if (command == kCommandPublishStream) {
    onPublishResponse(code, kActionResponse, text);
  } else if (command == kCommandUnpublishStream) {
    onUnpublishResponse(code, text);
  } else if (command == kCommandUpdateTranscoding) {
    onTranscodingResponse(code, text);
  } else {
    commons::log(kLogWarning, "[pcdn/%s] tx unknown command: %s", tag(),
                 commons::redactForLog(command).c_str());
  }
}

void PublishCdnManager::onStatus(int code, const std::string& text) {
  if (code == 501) {
    std::vector<std::string> names;
    for (const auto& entry : urls_) names.push_back(entry.first);
    for (const std::string& url : names) {
      LiveStreamEvent event;
      event.command = kCommandPublishStream;
      event.action = kActionStatus;
      event.streamType = stream_type_;
      event.url = url;
      event.body = text;
      event.result = 4;
      event.errorCode = 4;
      event.serverCode = 501;
      context_->publishEvent.emit(event);
    }
    return;
  }
  if (text.empty()) {
    commons::log(kLogError, "[pcdn/%s] empty status body, and server_code: %d", tag(), code);
    return;
  }
  onPublishResponse(code, kActionStatus, text);
}

void PublishCdnManager::onPublishResponse(int code, const char* action, const std::string& text) {
  PublishStreamResponse response;
  parse(response, text);
  if (response.url.empty()) {
    commons::log(kLogError, "[pcdn/%s]  publish response url is empty, server code: %d", tag(),
                 code);
    return;
  }
  commons::log(kLogInfo, "[pcdn/%s]  publish url: %s, server code: %d", tag(),
               shown(response.url).c_str(), code);
  const TaskResult mapped = mapPublishCode(code);
  if ((code == 0 || code == 20 || code == 200 || code == 454) && transcoding_pending_) {
    sendCachedTranscoding();
    commons::log(kLogDebug, "[pcdn/%s] update cached transcoding, server code: %d", tag(), code);
  }
  LiveStreamEvent event;
  event.command = kCommandPublishStream;
  event.action = action;
  event.streamType = stream_type_;
  event.reason = response.reason;
  event.url = response.url;
  event.body = text;
  event.result = mapped.result;
  event.errorCode = mapped.errorCode;
  event.serverCode = code;
  event.elapsedMs = elapsedFor(response.url);
  context_->publishEvent.emit(event);
}

void PublishCdnManager::onUnpublishResponse(int code, const std::string& text) {
  UnpublishStreamResponse response;
  parse(response, text);
  commons::log(kLogInfo, "[pcdn/%s]  unpublish '%s', server code: %d", tag(),
               shown(response.url).c_str(), code);
  const TaskResult mapped = mapUnpublishCode(code);
  LiveStreamEvent event;
  event.command = kCommandUnpublishStream;
  event.action = kActionResponse;
  event.streamType = stream_type_;
  event.reason = response.reason;
  event.url = response.url;
  event.body = text;
  event.result = mapped.result;
  event.errorCode = mapped.errorCode;
  event.serverCode = code;
  event.elapsedMs = elapsedFor(response.url);
  context_->publishEvent.emit(event);
}

void PublishCdnManager::onTranscodingResponse(int code, const std::string& text) {
  UpdateTranscodingResponse response;
  parse(response, text);
  commons::log(kLogInfo, "[pcdn/%s]  update transcoding, server code: %d", tag(), code);
  const TaskResult mapped = mapTranscodingCode(code);
  LiveStreamEvent event;
  event.command = kCommandUpdateTranscoding;
  event.action = kActionResponse;
  event.streamType = stream_type_;
  event.reason = response.reason;
  event.body = text;
  event.result = mapped.result;
  event.errorCode = mapped.errorCode;
  event.serverCode = code;
  context_->publishEvent.emit(event);
}

void PublishCdnManager::onTaskEvent(const LiveStreamEvent& event) {
  if (event.command.empty() || event.action == kActionRequest || event.streamType != stream_type_) {
    return;
  }
  const std::string& url = event.url;
  if (event.command == kCommandPublishStream) {
    if (url.empty()) return;
    auto found = urls_.find(url);
    if (found == urls_.end()) return;
    const int32_t cmd_state = found->second.cmdState;
    commons::log(kLogInfo, "[pcdn/%s] publish %s with stat: %d, response err_code :%d", tag(),
                 shown(url).c_str(), cmd_state, event.result);
    if (cmd_state == kPublishSuccess && event.result == 0) return;
    const bool republish = cmd_state == kRepublish;
    if (!republish || (event.result != 0 && event.result != 12)) postPublished(url, event.result);
    if (event.result == 0 || event.result == 12) {
      found->second.cmdState = kPublishSuccess;
      setUrlState(url, kReasonAccepted, 0);
    } else if (event.result == 3) {
      if (!republish) setUrlState(url, kReasonPublishTimeout, 3);
      found = urls_.find(url);
      if (found != urls_.end()) found->second.cmdState = kPublishFailed;
    } else if (event.result == 11) {
      found->second.cmdState = kPublishFailed;
      setUrlState(url, kReasonRecoveringResult, 0);
    } else {
      found->second.cmdState = kPublishFailed;
      setUrlState(url, kReasonFailure, event.errorCode);
    }
    return;
  }
  if (event.command == kCommandUnpublishStream) {
    if (url.empty()) return;
    commons::log(kLogInfo, "[pcdn/%s] unpublish %s notification err_code %d", tag(),
                 shown(url).c_str(), event.result);
    auto found = urls_.find(url);
    if (found == urls_.end()) return;
    if (std::shared_ptr<ILiveStreamResultSink> manager = context_->manager.lock())
      manager->onUnpublishResult(stream_type_, url, event.result);
    found = urls_.find(url);
    if (found == urls_.end()) return;
    if (event.result == 3) {
      found->second.cmdState = kUnpublishTimeout;
      return;
    }
    found->second.cmdState = kUnpublished;
    if (event.errorCode != 0) {
      setUrlState(url, kReasonUnpublishError, event.errorCode);
    } else {
      setUrlState(url, kReasonUnpublished, 0);
    }
    return;
  }
  if (event.command == kCommandUpdateTranscoding) {
    commons::log(kLogDebug, "[pcdn/%s] transcoding update with err_code %d", tag(), event.result);
    if (event.result != 0) {
      std::vector<std::string> names;
      for (auto& entry : urls_) {
        entry.second.cmdState = kPublishFailed;
        names.push_back(entry.first);
      }
      for (const std::string& name : names) setUrlState(name, kReasonFailure, event.errorCode);
    } else {
      postTranscodingUpdated();
    }
  }
}

void PublishCdnManager::postPublished(const std::string& url, int error_code) {
  if (!observers_) return;
  observers_->asyncNotify(QOVIX_FROM_HERE, [url, error_code](ILiveStreamObserver* observer) {
    observer->onStreamPublished(url.c_str(), error_code);
  });
}

void PublishCdnManager::postStateChanged(const std::string& url, int state, int error_code) {
  if (!observers_) return;
  observers_->asyncNotify(QOVIX_FROM_HERE, [url, state, error_code](ILiveStreamObserver* observer) {
    observer->onStreamingStateChanged(url.c_str(), state, error_code);
  });
}

void PublishCdnManager::postTranscodingUpdated() {
  if (!observers_) return;
  observers_->asyncNotify(QOVIX_FROM_HERE,
                          [](ILiveStreamObserver* observer) { observer->onTranscodingUpdated(); });
}

}  // namespace live_stream
}  // namespace qovix
