#ifndef RTMP_STREAMING_KIT_SRC_MAIN_STREAMING_KIT_REPORTER_IMPL_H_
#define RTMP_STREAMING_KIT_SRC_MAIN_STREAMING_KIT_REPORTER_IMPL_H_

// The streaming kit's report events (ids 678 to 685, the "RSK" messages)
// and the reporter that completes each record's common fields (the SDK
// version among them) and hands it to the process's report-event listeners
// (those of the SDK's process globals, where the service adds its event
// reporter), which convert and send it. Between the kit's initialize and
// release it is a source of the process's statistics collector, which reads
// its snapshot every period (readStreamingKitStats).
//
//   StreamingKitReporterImpl* reporter = StreamingKitReporterImpl::instance();
//   RskStartStreamingReport report;
//   report.streamingId = id;
//   report.url = url;                 // reduced to scheme, host and application
//   reporter->reportStartStreaming(report);
//
// Thread: the major worker runs the reports (the report operation waits for
// them). The buffer state and bitrate are written from the video encoder
// queue and read by snapshots without a lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "rtmp_streaming_kit/src/main/stream_configuration.h"
#include "sek_sdk/src/facilities/stats_events/dispatch/stats_records.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_listeners.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtmp {

constexpr int32_t kRskInitializeId = 678;
constexpr int32_t kRskDestroyId = 679;
constexpr int32_t kRskStartStreamingId = 680;
constexpr int32_t kRskStartStreamingResponseId = 681;
constexpr int32_t kRskConnectionStateChangedId = 682;
constexpr int32_t kRskStopStreamingId = 683;
constexpr int32_t kRskStopStreamingResponseId = 684;
constexpr int32_t kRskSetLogFileId = 685;

// The header the kit's messages share beyond the common record.
struct StreamingKitReport : rtc::ReportEventInfo {
  std::string uuid;
  std::string installid;
  std::string version;
  int64_t requestId = 0;
};

struct RskInitializeReport : StreamingKitReport {
  AudioStreamConfiguration audio;
  VideoStreamConfiguration video;
  std::string os;
  int32_t errorCode = 0;
  std::string reason;
  std::string convert() const override;
};

struct RskDestroyReport : StreamingKitReport {
  int32_t errorCode = 0;
  std::string reason;
  std::string convert() const override;
};

struct RskStartStreamingReport : StreamingKitReport {
  std::string streamingId;
  // Only scheme, host and application are kept: the stream name and any
  // query (where stream keys and tokens travel) never leave the device.
  std::string url;
  std::string convert() const override;
};

struct RskStartStreamingResponseReport : StreamingKitReport {
  std::string streamingId;
  int32_t errorCode = 0;
  std::string reason;
  std::string convert() const override;
};

struct RskConnectionStateChangedReport : StreamingKitReport {
  std::string streamingId;
  int32_t state = 0;
  std::string convert() const override;
};

struct RskStopStreamingReport : StreamingKitReport {
  std::string streamingId;
  std::string convert() const override;
};

struct RskStopStreamingResponseReport : StreamingKitReport {
  std::string streamingId;
  int32_t errorCode = 0;
  std::string reason;
  std::string convert() const override;
};

struct RskSetLogFileReport : StreamingKitReport {
  int32_t errorCode = 0;
  std::string reason;
  std::string convert() const override;
};

// "scheme://host[:port]/application" of an RTMP URL: no user part, no
// stream name, no query or fragment. Empty for text that is not a URL.
std::string reportableUrl(const std::string& url);

// What the statistics collector is given.
struct StreamingKitSnapshot {
  int32_t processCpuUsage = 0;
  int32_t reserved1 = 0;
  int32_t cpuTimeUsage = 0;
  int32_t reserved2 = 0;
  int32_t reserved3 = 0;
  int32_t bufferState = 0;
  int32_t videoBitrate = 0;
  int32_t reserved4 = 0;
  int32_t reserved5 = 0;
  int32_t spaceId = 0;
  int32_t reserved6 = 0;
  std::string streamingId;
};

class StreamingKitReporterImpl {
 public:
  static constexpr int64_t kSpaceId = 360060;

  // The process's reporter, made on first use.
  static StreamingKitReporterImpl* instance();
  // `listeners` null: those of the SDK's process globals, looked up at
  // each report (none while the globals do not exist).
  explicit StreamingKitReporterImpl(std::shared_ptr<rtc::ReportEventListeners> listeners = nullptr);
  virtual ~StreamingKitReporterImpl() = default;

  // Where reports go instead of the process globals' listeners; null goes
  // back to those.
  void setListeners(std::shared_ptr<rtc::ReportEventListeners> listeners);

  // Registration with the statistics collector of the SDK's process
  // globals (none while they do not exist), by a task on the major worker;
  // 0. release() leaves the collector it joined, even when the globals have
  // made another since.
  int initialize();
  void release();
  bool registered() const { return registered_.load(); }

  void setInstallId(const std::string& install_id);
  void setStreamingId(const std::string& streaming_id);
  void setBufferState(int state) { buffer_state_.store(state); }
  void setVideoBitrate(int kbps) { video_bitrate_.store(kbps); }

  void reportInitialize(RskInitializeReport report);
  void reportDestroy(RskDestroyReport report);
  void reportStartStreaming(RskStartStreamingReport report);
  void reportStartStreamingResponse(RskStartStreamingResponseReport report);
  void reportConnectionStateChanged(RskConnectionStateChangedReport report);
  void reportStopStreaming(RskStopStreamingReport report);
  void reportStopStreamingResponse(RskStopStreamingResponseReport report);
  void reportSetLogFile(RskSetLogFileReport report);

  virtual StreamingKitSnapshot snapshot();

 private:
  // Completes the header and hands the record to the listeners, on the
  // major worker.
  void report(int32_t id, StreamingKitReport* record);

  commons::Mutex mutex_;
  std::shared_ptr<rtc::ReportEventListeners> listeners_ GUARDED_BY(mutex_);
  // The collector joined by initialize(); major worker only.
  std::weak_ptr<rtc::StatsCollector> collector_;
  std::string install_id_ GUARDED_BY(mutex_);
  std::string streaming_id_ GUARDED_BY(mutex_);
  std::atomic<int> buffer_state_{0};
  std::atomic<int> video_bitrate_{0};
  std::atomic<bool> registered_{false};
  std::atomic<int> process_cpu_usage_{0};
  std::atomic<int> cpu_time_usage_{0};
};

// What the statistics collector makes of a snapshot: its eleven numbers in
// order, the first seven as the counters, the eighth and ninth as the low
// and high halves of the 64-bit space id, the tenth and eleventh as the two
// values; the streaming id as the sid.
rtc::StreamingKitRecord statsRecordOf(const StreamingKitSnapshot& snapshot);
// The collector's reader of the kit's category (handed in with its maker):
// a fresh snapshot of `reporter`, as statsRecordOf gives it.
rtc::StreamingKitRecord readStreamingKitStats(StreamingKitReporterImpl* reporter);

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_MAIN_STREAMING_KIT_REPORTER_IMPL_H_
