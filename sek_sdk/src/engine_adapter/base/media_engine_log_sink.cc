#include "sek_sdk/src/engine_adapter/base/media_engine_log_sink.h"

#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

uint32_t MediaEngineLogSink::sdkLevelFor(int severity) {
  switch (severity) {
    case ::rtc::LS_SENSITIVE:
    case ::rtc::LS_VERBOSE:
    case ::rtc::LS_NONE:
      return 0;
    case ::rtc::LS_INFO:
      return commons::kLogDebug;
    case ::rtc::LS_WARNING:
      return commons::kLogInfo;
    case ::rtc::LS_ERROR:
      return commons::kLogWarning;
    default:
      return commons::kLogDebug;
  }
}

void MediaEngineLogSink::OnLogLine(const std::string& text, ::rtc::LogSeverity severity) {
  // Engine lines end with a newline; the SDK log ends its lines itself.
  size_t length = text.size();
  if (length > 0 && text[length - 1] == '\n') --length;
  commons::log(sdkLevelFor(severity), "%.*s", static_cast<int>(length), text.c_str());
}

}  // namespace rtc
}  // namespace qovix
