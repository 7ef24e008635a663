#include "rtmp_streaming_kit/src/rtmp_sender/srs_log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtmp {
namespace {

ISrsLog silent_log;
ISrsThreadContext base_context;
RtmpLogBridge bridge;
std::atomic<ISrsLog*> current_log{&silent_log};
commons::Mutex bridge_mutex;
int bridge_users GUARDED_BY(bridge_mutex) = 0;

void writeToSdkLog(uint32_t level, const char* tag, int context_id, const char* format,
                   va_list args) {
  char text[255];
  vsnprintf(text, sizeof(text), format, args);
  commons::log(level, "%s[srs:%s:%d] %s", "[RtmpSender]", tag ? tag : "", context_id, text);
}

}  // namespace

void ISrsLog::logVerbose(const char*, int, const char*, va_list) {}
void ISrsLog::logInfo(const char*, int, const char*, va_list) {}
void ISrsLog::logTrace(const char*, int, const char*, va_list) {}
void ISrsLog::logWarn(const char*, int, const char*, va_list) {}
void ISrsLog::logError(const char*, int, const char*, va_list) {}

void RtmpLogBridge::logVerbose(const char* tag, int context_id, const char* format, va_list args) {
  writeToSdkLog(commons::kLogDebug, tag, context_id, format, args);
}
void RtmpLogBridge::logInfo(const char* tag, int context_id, const char* format, va_list args) {
  writeToSdkLog(commons::kLogDebug, tag, context_id, format, args);
}
void RtmpLogBridge::logTrace(const char* tag, int context_id, const char* format, va_list args) {
  writeToSdkLog(commons::kLogInfo, tag, context_id, format, args);
}
void RtmpLogBridge::logWarn(const char* tag, int context_id, const char* format, va_list args) {
  writeToSdkLog(commons::kLogWarning, tag, context_id, format, args);
}
void RtmpLogBridge::logError(const char* tag, int context_id, const char* format, va_list args) {
  writeToSdkLog(commons::kLogError, tag, context_id, format, args);
}

void acquireRtmpLogBridge() {
  commons::MutexLock lock(&bridge_mutex);
  if (bridge_users++ == 0) current_log.store(&bridge);
}

void releaseRtmpLogBridge() {
  commons::MutexLock lock(&bridge_mutex);
  if (bridge_users == 0) return;
  if (--bridge_users == 0) current_log.store(&silent_log);
}

ISrsLog* srsLogger() { return current_log.load(); }
ISrsThreadContext* srsThreadContext() { return &base_context; }

#define QOVIX_SRS_LOG_AT(method)                                           \
  va_list args;                                                            \
  va_start(args, format);                                                  \
  srsLogger()->method(nullptr, srsThreadContext()->getId(), format, args); \
  va_end(args)

void srsVerbose(const char* format, ...) { QOVIX_SRS_LOG_AT(logVerbose); }
void srsInfo(const char* format, ...) { QOVIX_SRS_LOG_AT(logInfo); }
void srsTrace(const char* format, ...) { QOVIX_SRS_LOG_AT(logTrace); }
void srsWarn(const char* format, ...) { QOVIX_SRS_LOG_AT(logWarn); }
void srsError(const char* format, ...) { QOVIX_SRS_LOG_AT(logError); }

#undef QOVIX_SRS_LOG_AT

}  // namespace rtmp
}  // namespace qovix
