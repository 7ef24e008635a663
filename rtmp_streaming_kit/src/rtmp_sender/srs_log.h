#ifndef RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_LOG_H_
#define RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_LOG_H_

// The protocol log: every line of the RTMP protocol code goes through one
// process-wide ISrsLog, with the context id of the process-wide
// ISrsThreadContext. Until a bridge is installed both are the silent base
// objects, so protocol code can always log.
//
//   acquireRtmpLogBridge();                    // a sender starts
//   srsError("read c0c1 failed. ret=%d", ret);  // "[RtmpSender][srs::0] read ..."
//   releaseRtmpLogBridge();                    // the last sender stops
//
// Any thread may log; installation is counted and thread-safe.

#include <cstdarg>

namespace qovix {
namespace rtmp {

class ISrsLog {
 public:
  virtual ~ISrsLog() = default;
  virtual int initialize() { return 0; }
  // Each takes (tag, context id, printf format, arguments); the base drops them.
  virtual void logVerbose(const char* tag, int context_id, const char* format, va_list args);
  virtual void logInfo(const char* tag, int context_id, const char* format, va_list args);
  virtual void logTrace(const char* tag, int context_id, const char* format, va_list args);
  virtual void logWarn(const char* tag, int context_id, const char* format, va_list args);
  virtual void logError(const char* tag, int context_id, const char* format, va_list args);
};

class ISrsThreadContext {
 public:
  virtual ~ISrsThreadContext() = default;
  virtual int generateId() { return 0; }
  virtual int getId() { return 0; }
  virtual int setId(int id) {
    (void)id;
    return 0;
  }
};

// Writes protocol lines to the SDK log as "[RtmpSender]<tag>[srs:<tag>:<id>] <text>":
// verbose and info at debug level, trace at info, warn at warning, error at
// error. Texts longer than 254 bytes are cut.
class RtmpLogBridge : public ISrsLog {
 public:
  void logVerbose(const char* tag, int context_id, const char* format, va_list args) override;
  void logInfo(const char* tag, int context_id, const char* format, va_list args) override;
  void logTrace(const char* tag, int context_id, const char* format, va_list args) override;
  void logWarn(const char* tag, int context_id, const char* format, va_list args) override;
  void logError(const char* tag, int context_id, const char* format, va_list args) override;
};

// Installs the bridge on the first call; the matching last release puts the
// silent base back. The objects are never freed, so a line logged on another
// thread while the last sender releases never reaches a destroyed object.
void acquireRtmpLogBridge();
void releaseRtmpLogBridge();

ISrsLog* srsLogger();
ISrsThreadContext* srsThreadContext();

// The protocol code's log calls: no tag, the current context id.
void srsVerbose(const char* format, ...) __attribute__((format(printf, 1, 2)));
void srsInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void srsTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void srsWarn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void srsError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_LOG_H_
