#include "rtmp_streaming_kit/src/main/streaming_kit_reporter_impl.h"

#include <sys/resource.h>

#include <utility>

#include "sek_sdk/src/facilities/pravik/report/proto/report_ad.pb-c.h"
#include "sek_sdk/src/facilities/stats_events/reporter/process_report_sinks.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_type.h"
#include "sek_sdk/src/main/core/sdk_version.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/system/cpu_usage.h"
#include "sek_sdk/src/utils/system/uuid.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtmp {
namespace {

// The header rows every kit message begins with. M is its generated
// structure.
template <typename M>
void fillKitHeader(const StreamingKitReport& record, rtc::ReportEventType& event, M* message) {
  // Asked in the order every report conversion asks; the kit's messages
  // have only uuid, version and installId of them.
  if (std::string* text = event.field("sid")) *text = record.sid;
  if (std::string* text = event.field("ip")) *text = record.ip;
  if (std::string* text = event.field("cname")) *text = record.cname;
  if (std::string* text = event.field("uuid")) *text = record.uuid;
  if (std::string* text = event.field("version")) *text = record.version;
  if (std::string* text = event.field("installid")) *text = record.installid;
  message->lts = record.lts;
  message->requestid = record.requestId;
  message->vid = static_cast<int32_t>(record.spaceId);
}

void setText(rtc::ReportEventType& event, const char* name, const std::string& value) {
  if (std::string* text = event.field(name)) *text = value;
}

// Runs `task` on the major worker and waits; inline there, not at all
// without a runtime.
void runOnMajorWorker(const std::function<void()>& task) {
  std::shared_ptr<commons::BaseWorker> worker = commons::majorWorker();
  if (!worker) return;
  if (worker->onOwnThread()) {
    task();
    return;
  }
  worker->syncCall(QOVIX_FROM_HERE, [&task] {
    task();
    return 0;
  });
}

}  // namespace

std::string RskInitializeReport::convert() const {
  rtc::ReportEventType event(io__qovix__pb__ad__rskinitialize__descriptor);
  auto* m = event.message<Io__Qovix__Pb__Ad__RSKInitialize>();
  fillKitHeader(*this, event, m);
  m->audiosampleratehz = audio.sampleRateHz;
  m->audiobytespersample = audio.bytesPerSample;
  m->audiosoundtype = audio.numberOfChannels;
  m->audiobitrate = audio.bitrate;
  m->videoframerate = video.framerate;
  m->videobitrate = video.bitrate;
  m->videomaxbitrate = video.maxBitrate;
  m->videominbitrate = video.minBitrate;
  m->width = video.width;
  m->height = video.height;
  m->videoorientationmode = video.orientationMode;
  setText(event, "os", os);
  m->errorcode = errorCode;
  setText(event, "reason", reason);
  return rtc::packEnvelope(id, event);
}

std::string RskDestroyReport::convert() const {
  rtc::ReportEventType event(io__qovix__pb__ad__rskdestroy__descriptor);
  auto* m = event.message<Io__Qovix__Pb__Ad__RSKDestroy>();
  fillKitHeader(*this, event, m);
  m->errorcode = errorCode;
  setText(event, "reason", reason);
  return rtc::packEnvelope(id, event);
}

std::string RskStartStreamingReport::convert() const {
  rtc::ReportEventType event(io__qovix__pb__ad__rskstart_streaming__descriptor);
  auto* m = event.message<Io__Qovix__Pb__Ad__RSKStartStreaming>();
  fillKitHeader(*this, event, m);
  setText(event, "streamingId", streamingId);
  setText(event, "url", reportableUrl(url));
  return rtc::packEnvelope(id, event);
}

std::string RskStartStreamingResponseReport::convert() const {
  rtc::ReportEventType event(io__qovix__pb__ad__rskstart_sreaming_response__descriptor);
  auto* m = event.message<Io__Qovix__Pb__Ad__RSKStartSreamingResponse>();
  fillKitHeader(*this, event, m);
  setText(event, "streamingId", streamingId);
  m->errorcode = errorCode;
  setText(event, "reason", reason);
  return rtc::packEnvelope(id, event);
}

std::string RskConnectionStateChangedReport::convert() const {
  rtc::ReportEventType event(io__qovix__pb__ad__rskconnection_state_changed__descriptor);
  auto* m = event.message<Io__Qovix__Pb__Ad__RSKConnectionStateChanged>();
  fillKitHeader(*this, event, m);
  setText(event, "streamingId", streamingId);
  m->state = state;
  return rtc::packEnvelope(id, event);
}

std::string RskStopStreamingReport::convert() const {
  rtc::ReportEventType event(io__qovix__pb__ad__rskstop_streaming__descriptor);
  auto* m = event.message<Io__Qovix__Pb__Ad__RSKStopStreaming>();
  fillKitHeader(*this, event, m);
  setText(event, "streamingId", streamingId);
  return rtc::packEnvelope(id, event);
}

std::string RskStopStreamingResponseReport::convert() const {
  rtc::ReportEventType event(io__qovix__pb__ad__rskstop_sreaming_response__descriptor);
  auto* m = event.message<Io__Qovix__Pb__Ad__RSKStopSreamingResponse>();
  fillKitHeader(*this, event, m);
  setText(event, "streamingId", streamingId);
  m->errorcode = errorCode;
  setText(event, "reason", reason);
  return rtc::packEnvelope(id, event);
}

std::string RskSetLogFileReport::convert() const {
  rtc::ReportEventType event(io__qovix__pb__ad__rskset_log_file__descriptor);
  auto* m = event.message<Io__Qovix__Pb__Ad__RSKSetLogFile>();
  fillKitHeader(*this, event, m);
  m->errorcode = errorCode;
  setText(event, "reason", reason);
  return rtc::packEnvelope(id, event);
}

std::string reportableUrl(const std::string& url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) return std::string();
  const size_t authority_start = scheme_end + 3;
  size_t authority_end = url.find_first_of("/?#", authority_start);
  if (authority_end == std::string::npos) authority_end = url.size();
  std::string authority = url.substr(authority_start, authority_end - authority_start);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  std::string result = url.substr(0, authority_start) + authority;
  if (authority_end < url.size() && url[authority_end] == '/') {
    const size_t app_start = authority_end + 1;
    const size_t app_end = url.find_first_of("/?#", app_start);
    const std::string application =
        url.substr(app_start, (app_end == std::string::npos ? url.size() : app_end) - app_start);
    if (!application.empty()) result += "/" + application;
  }
  return result;
}

StreamingKitReporterImpl* StreamingKitReporterImpl::instance() {
  // Lives to process exit: reports may come from any object's last moments.
  static auto* reporter = new StreamingKitReporterImpl();
  return reporter;
}

StreamingKitReporterImpl::StreamingKitReporterImpl(
    std::shared_ptr<rtc::ReportEventListeners> listeners)
    : listeners_(std::move(listeners)) {}

void StreamingKitReporterImpl::setListeners(std::shared_ptr<rtc::ReportEventListeners> listeners) {
  commons::MutexLock lock(&mutex_);
  listeners_ = std::move(listeners);
}

int StreamingKitReporterImpl::initialize() {
  runOnMajorWorker([this] {
    std::shared_ptr<rtc::StatsCollector> collector = rtc::processStatsCollector();
    std::shared_ptr<rtc::StatsCollector> joined = collector_.lock();
    // A second initialize (a second kit) keeps one entry.
    if (joined && joined != collector) joined->removeStreamingKitReporter(this);
    if (collector) collector->addStreamingKitReporter(this);
    collector_ = collector;
    registered_ = true;
  });
  return 0;
}

void StreamingKitReporterImpl::release() {
  runOnMajorWorker([this] {
    if (std::shared_ptr<rtc::StatsCollector> collector = collector_.lock()) {
      collector->removeStreamingKitReporter(this);
    }
    collector_.reset();
    registered_ = false;
  });
}

void StreamingKitReporterImpl::setInstallId(const std::string& install_id) {
  commons::MutexLock lock(&mutex_);
  install_id_ = install_id;
}

void StreamingKitReporterImpl::setStreamingId(const std::string& streaming_id) {
  commons::MutexLock lock(&mutex_);
  streaming_id_ = streaming_id;
}

void StreamingKitReporterImpl::report(int32_t id, StreamingKitReport* record) {
  runOnMajorWorker([this, id, record] {
    std::shared_ptr<rtc::ReportEventListeners> listeners;
    {
      commons::MutexLock lock(&mutex_);
      listeners = listeners_;
      record->installid = install_id_;
    }
    // Null until the SDK's globals are made and first initialised (a
    // service's start); the service adds its event reporter there.
    if (!listeners) listeners = rtc::processReportEventListeners();
    record->version = rtc::sdkVersion(nullptr);
    record->id = id;
    record->lts = static_cast<int64_t>(commons::nowMs());
    record->requestId = static_cast<int64_t>(commons::nowMs());
    record->uuid = commons::generateUuid();
    record->spaceId = kSpaceId;
    if (listeners) listeners->notify(*record);
  });
}

void StreamingKitReporterImpl::reportInitialize(RskInitializeReport report_record) {
  report_record.os = "1";
  report(kRskInitializeId, &report_record);
}

void StreamingKitReporterImpl::reportDestroy(RskDestroyReport report_record) {
  report(kRskDestroyId, &report_record);
}

void StreamingKitReporterImpl::reportStartStreaming(RskStartStreamingReport report_record) {
  report(kRskStartStreamingId, &report_record);
}

void StreamingKitReporterImpl::reportStartStreamingResponse(
    RskStartStreamingResponseReport report_record) {
  report(kRskStartStreamingResponseId, &report_record);
}

void StreamingKitReporterImpl::reportConnectionStateChanged(
    RskConnectionStateChangedReport report_record) {
  report(kRskConnectionStateChangedId, &report_record);
}

void StreamingKitReporterImpl::reportStopStreaming(RskStopStreamingReport report_record) {
  report(kRskStopStreamingId, &report_record);
}

void StreamingKitReporterImpl::reportStopStreamingResponse(
    RskStopStreamingResponseReport report_record) {
  report(kRskStopStreamingResponseId, &report_record);
}

void StreamingKitReporterImpl::reportSetLogFile(RskSetLogFileReport report_record) {
  report(kRskSetLogFileId, &report_record);
}

StreamingKitSnapshot StreamingKitReporterImpl::snapshot() {
  process_cpu_usage_ = static_cast<int>(commons::processCpuUsage());
  struct rusage usage {};
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    // In 64 bits: time_t and suseconds_t are 32-bit on i386.
    const int64_t cpu_ms = (int64_t{usage.ru_utime.tv_sec} + usage.ru_stime.tv_sec) * 1000 +
                           (int64_t{usage.ru_utime.tv_usec} + usage.ru_stime.tv_usec) / 1000;
    cpu_time_usage_ = static_cast<int>(cpu_ms);
  }
  StreamingKitSnapshot result;
  result.processCpuUsage = process_cpu_usage_.load();
  result.cpuTimeUsage = cpu_time_usage_.load();
  result.bufferState = buffer_state_.load();
  result.videoBitrate = video_bitrate_.load();
  result.spaceId = static_cast<int32_t>(kSpaceId);
  commons::MutexLock lock(&mutex_);
  result.streamingId = streaming_id_;
  return result;
}

rtc::StreamingKitRecord statsRecordOf(const StreamingKitSnapshot& snapshot) {
  rtc::StreamingKitRecord record;
  record.counters = {snapshot.processCpuUsage, snapshot.reserved1, snapshot.cpuTimeUsage,
                     snapshot.reserved2,       snapshot.reserved3, snapshot.bufferState,
                     snapshot.videoBitrate};
  record.spaceId =
      static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(snapshot.reserved4)) |
                           static_cast<uint64_t>(static_cast<uint32_t>(snapshot.reserved5)) << 32);
  record.valueA = snapshot.spaceId;
  record.valueB = snapshot.reserved6;
  record.sid = snapshot.streamingId;
  return record;
}

rtc::StreamingKitRecord readStreamingKitStats(StreamingKitReporterImpl* reporter) {
  if (reporter == nullptr) return rtc::StreamingKitRecord();
  return statsRecordOf(reporter->snapshot());
}

}  // namespace rtmp
}  // namespace qovix
