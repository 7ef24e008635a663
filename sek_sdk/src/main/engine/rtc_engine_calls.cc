// The engine's call services on the main connection: echo test, rating,
// last-mile probe, data streams, custom reports, encryption, counters,
// network reports and the packet and metadata observers; with the small
// log and profile operations that sit beside them.

#include <cstring>
#include <string>
#include <utility>

#include <cjson/cJSON.h>
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/base_context/rtc_android_bridge.h"
#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "sek_sdk/src/main/engine/channel_manager.h"
#include "sek_sdk/src/main/engine/local_track_manager.h"
#include "sek_sdk/src/main/engine/major_task.h"
#include "sek_sdk/src/main/engine/rtc_engine_impl.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/log_redaction.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {
namespace {

// The metadata the engine carries: video metadata only.
constexpr int kVideoMetadata = 0;

std::string textOf(const char* text) { return text != nullptr ? text : ""; }

// An IPv4 address with its middle fields hidden: "10.******.7".
std::string maskedIp4(const std::string& ip) {
  const size_t first = ip.find('.');
  const size_t last = ip.rfind('.');
  if (first == std::string::npos || first == last) return ip.empty() ? ip : "******";
  return ip.substr(0, first) + ".******" + ip.substr(last);
}

}  // namespace

// Posts `task` to the major worker; 0 when queued, -7 without a worker or
// when it refuses.
int RtcEngineImpl::postToMajor(const commons::Location& where, std::function<void()> task) {
  std::shared_ptr<commons::BaseWorker> major = processMajorWorker();
  if (!major) return errorResult(kErrNotInitialized);
  return major->asyncCall(where, std::move(task));
}

int RtcEngineImpl::startEchoTest() {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  std::shared_ptr<IChannelConnection> connection = defaultConnection();
  if (!connection) return errorResult(kErrNotInitialized);
  // The echo test measures the network it runs on: the platform's current
  // one first.
  runOnMajor(QOVIX_FROM_HERE, [this] {
    base::BaseContext* context = service_ != nullptr ? service_->getBaseContext() : nullptr;
    base::RtcAndroidBridge* bridge = context != nullptr ? context->platformBridge() : nullptr;
    if (bridge != nullptr) bridge->notifyNetworkChange();
    return 0;
  });
  // The report carries the echo test's own result, after this returns.
  return postToMajor(QOVIX_FROM_HERE, [connection] {
    connection->reportApiCallResult(connection->startEchoTest(), "rtc.api.start_echo_test",
                                    nullptr);
  });
}

int RtcEngineImpl::stopEchoTest() {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  commons::log(commons::kLogInfo, "API call to stop echo test");
  std::shared_ptr<IChannelConnection> connection = defaultConnection();
  if (!connection) return errorResult(kErrNotInitialized);
  return postToMajor(QOVIX_FROM_HERE, [connection] {
    connection->reportApiCallResult(connection->stopEchoTest(), "rtc.api.stop_echo_test", nullptr);
  });
}

int RtcEngineImpl::startLastmileProbeTest(const LastmileProbeConfig& config) {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  std::shared_ptr<IChannelConnection> connection = defaultConnection();
  if (!connection) return errorResult(kErrNotReady);
  return connection->startLastmileProbeTest(config);
}

int RtcEngineImpl::stopLastmileProbeTest() {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  std::shared_ptr<IChannelConnection> connection = defaultConnection();
  if (!connection) return errorResult(kErrNotReady);
  return connection->stopLastmileProbeTest();
}

int RtcEngineImpl::createDataStream(int* stream_id, bool reliable, bool ordered,
                                    conn_id_t connection_id) {
  QOVIX_API_TRACE(this, "streamId:\"%s\", reliable:%d, ordered:%d", "", reliable, ordered);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return channel_manager_->createDataStream(stream_id, reliable, ordered, connection_id).result();
}

int RtcEngineImpl::sendStreamMessage(int stream_id, const char* data, size_t length,
                                     conn_id_t connection_id) {
  QOVIX_API_TRACE(this, "streamId:%d, data:%p, length:%lu", stream_id,
                  static_cast<const void*>(data), static_cast<unsigned long>(length));
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return channel_manager_->sendStreamMessage(stream_id, data, length, connection_id).result();
}

int RtcEngineImpl::sendCustomReportMessage(const char* id, const char* category, const char* event,
                                           const char* label, int value, conn_id_t connection_id) {
  QOVIX_API_TRACE(this, "id:%p, category:%s, event:%s, label:%s, value:%d, connectionId:%d",
                  static_cast<const void*>(id), textOf(category).c_str(), textOf(event).c_str(),
                  textOf(label).c_str(), value, static_cast<int>(connection_id));
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return channel_manager_->sendCustomReportMessage(connection_id, id, category, event, label, value)
      .result();
}

int RtcEngineImpl::getCallId(std::string* call_id) {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (call_id == nullptr) return errorResult(kErrInvalidArgument);
  std::string id;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    if (default_connection_) id = default_connection_->callId();
    return 0;
  });
  if (id.empty()) return errorResult(kErrFailed);
  *call_id = id;
  return 0;
}

int RtcEngineImpl::rate(const char* call_id, int rating, const char* description) {
  QOVIX_API_TRACE(this, "callId:\"%s\", rating:%d, description:%p", textOf(call_id).c_str(), rating,
                  static_cast<const void*>(description));
  if (call_id == nullptr || call_id[0] == '\0') {
    commons::log(commons::kLogError, "API call failed rate() due to callId is invalid");
    return errorResult(kErrInvalidArgument);
  }
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  commons::log(commons::kLogInfo, "API call to rate: callId='%s' rating=%d", call_id, rating);
  std::shared_ptr<IChannelConnection> connection = defaultConnection();
  if (!connection) return errorResult(kErrNotInitialized);
  return postToMajor(QOVIX_FROM_HERE, [connection, call = std::string(call_id), rating,
                                       text = textOf(description)] {
    connection->reportApiCallResult(connection->rate(call.c_str(), rating, text.c_str()),
                                    "rtc.api.rate", nullptr);
  });
}

int RtcEngineImpl::complain(const char* call_id, const char* description) {
  QOVIX_API_TRACE(this, "callId:\"%s\", description:%p", textOf(call_id).c_str(),
                  static_cast<const void*>(description));
  return rate(call_id, -1, description);
}

int RtcEngineImpl::setEncryptionMode(const char* encryption_mode) {
  QOVIX_API_TRACE(this, "encryptionMode:\"%s\"", textOf(encryption_mode).c_str());
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return setJsonParameter("rtc.encryption.mode",
                          cJSON_CreateString(textOf(encryption_mode).c_str()));
}

int RtcEngineImpl::setEncryptionSecret(const char* secret) {
  // Not traced: the secret appears in no log line.
  commons::log(commons::kLogInfo, "API call to setEncryptionSecret");
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return setJsonParameter("rtc.encryption.master_key", cJSON_CreateString(textOf(secret).c_str()));
}

int RtcEngineImpl::enableEncryption(bool enabled, const EncryptionConfig& config,
                                    conn_id_t connection_id) {
  QOVIX_API_TRACE(this, "enabled:%d, encryptionMode:%d", enabled, static_cast<int>(config.mode));
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return channel_manager_->enableEncryption(connection_id, enabled, config).result();
}

int RtcEngineImpl::setLogLevel(unsigned level) {
  QOVIX_API_TRACE(this, "level:%d", static_cast<int>(level));
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  unsigned filter = 0;
  switch (level) {
    case 1:
      filter = 0x0F;
      break;
    case 2:
      filter = 0x0E;
      break;
    case 4:
      filter = 0x0C;
      break;
    case 8:
      filter = 0x08;
      break;
    default:
      filter = 0;
  }
  return setLogLevelEx(filter);
}

int RtcEngineImpl::setProfile(const char* profile, bool merge) {
  QOVIX_API_TRACE(this, "profile:\"%s\", merge:%d", textOf(profile).c_str(), merge);
  return kNotSupported;
}

int RtcEngineImpl::getProfile(char* out, size_t size) {
  QOVIX_API_TRACE(this, nullptr);
  (void)out;
  (void)size;
  return kNotSupported;
}

int RtcEngineImpl::notifyNetworkChange(const base::NetworkInfo& info) {
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  QOVIX_API_TRACE(this, "networkInfo:(localIp4:\"%s\", networkType:%d)",
                  maskedIp4(info.localIp4).c_str(), static_cast<int>(info.networkType));
  std::shared_ptr<IChannelConnection> connection = defaultConnection();
  if (!connection) return errorResult(kErrNotInitialized);
  return postToMajor(QOVIX_FROM_HERE, [connection, info] { connection->updateNetworkInfo(info); });
}

int RtcEngineImpl::reportPravikCounters(const int* counter_id, const int* value, int count,
                                        const char* user_id) {
  QOVIX_API_TRACE(this, "counterId:%p, value:%p, count:%d, userId:\"%s\"",
                  static_cast<const void*>(counter_id), static_cast<const void*>(value), count,
                  textOf(user_id).c_str());
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (counter_id == nullptr || value == nullptr || count < 1)
    return errorResult(kErrInvalidArgument);
  std::shared_ptr<IChannelConnection> connection = defaultConnection();
  if (!connection) return errorResult(kErrNotInitialized);
  return connection->reportPravikCounters(counter_id, value, count, user_id);
}

int RtcEngineImpl::registerPacketObserver(ITransportPacketObserver* observer) {
  QOVIX_API_TRACE(this, "observer:%p", static_cast<void*>(observer));
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  std::shared_ptr<IChannelConnection> connection = defaultConnection();
  if (!connection) return errorResult(kErrNotInitialized);
  // Null clears it: the application may free its observer once this
  // returns.
  return connection->setPacketObserver(observer);
}

int RtcEngineImpl::registerMediaMetadataObserver(IMetadataObserver* observer, int type) {
  QOVIX_API_TRACE(this, "observer:%p, type:%d", static_cast<void*>(observer), type);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (observer == nullptr || type != kVideoMetadata) return errorResult(kErrInvalidArgument);
  local_track_manager_->registerMediaMetadataObserver(observer);
  // The local camera's filter sends metadata; the connections receive it.
  return channel_manager_ ? channel_manager_->registerMediaMetadataObserver(observer).result() : 0;
}

bool RtcEngineImpl::isLocalAudioTrackEnabled() {
  if (!local_track_manager_) return false;
  qovix_refptr<ILocalAudioTrack> track = local_track_manager_->localAudioTrack();
  return track && track->isEnabled();
}

int RtcEngineImpl::setExternalVideoConfigEx(const VideoEncoderConfiguration& config,
                                            conn_id_t connection_id) {
  QOVIX_API_TRACE(this,
                  "config:(codecType:%d, dimensions:(width:%d, height:%d), frameRate:%d, "
                  "bitrate:%d, minBitrate:%d, orientationMode:%d, degradationPreference:%d), "
                  "connectionId:%d",
                  config.codecType, config.dimensions.width, config.dimensions.height,
                  config.frameRate, config.bitrate, config.minBitrate, config.orientationMode,
                  config.degradationPreference, static_cast<int>(connection_id));
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return setVideoEncoderConfiguration(config, connection_id);
}

int RtcEngineImpl::postToMajorWorker(std::function<void()> task) {
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (!task) return errorResult(kErrInvalidArgument);
  return postToMajor(QOVIX_FROM_HERE, std::move(task));
}

}  // namespace rtc
}  // namespace qovix
