#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_BASE_MEDIA_ENGINE_LOG_SINK_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_BASE_MEDIA_ENGINE_LOG_SINK_H_

#include <cstdint>
#include <string>

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace qovix {
namespace rtc {

// Forwards the media engine's log lines into the SDK log. The service makes
// one per process and registers it with the engine's log at verbose severity
// (::rtc::AddLogSink); it is called on whichever thread logs, with the
// engine's logging lock held, and keeps no state of its own.
//
// Severities map to SDK levels: info to debug, warning to info, error to
// warning; sensitive, verbose and none to 0, which no SDK sink takes.
class MediaEngineLogSink : public ::rtc::LogLineSink {
 public:
  // The SDK level for an engine severity; debug for a severity outside 0 to 5.
  static uint32_t sdkLevelFor(int severity);

  // The three-argument form passes on tag + ": " + text.
  using ::rtc::LogLineSink::OnLogLine;
  // Writes the line (without its final newline) when the SDK logger is open.
  void OnLogLine(const std::string& text, ::rtc::LogSeverity severity) override;
};

// The name the service's start-up uses for the process-wide bridge.
using EngineLogBridge = MediaEngineLogSink;

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_BASE_MEDIA_ENGINE_LOG_SINK_H_
