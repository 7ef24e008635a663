// The connection's report forwarders: raw report payloads, the call rating,
// the video stream record and the media-relay login time.

#include <string>

#include "sek_sdk/src/facilities/pravik/report_service.h"
#include "sek_sdk/src/facilities/stats_events/reporter/rating_report.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/base_context/connection_context.h"
#include "sek_sdk/src/main/core/error_code.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_report_records.h"
#include "sek_sdk_private/src/call_types/call_manager_interface.h"
#include "sek_sdk_private/src/call_types/video_stream_record.h"

namespace qovix {
namespace rtc {

namespace {

std::string textOrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

int RtcConnectionImpl::sendCustomReportMessage(const char* id, const char* category,
                                               const char* event, const char* label, int value) {
  QOVIX_API_TRACE(this, "id:%p, category:%s, event:%s, label:%s, value:%d",
                  static_cast<const void*>(id), textOrEmpty(category).c_str(),
                  textOrEmpty(event).c_str(), textOrEmpty(label).c_str(), value);
  CustomReportMessage record;
  record.reportId = textOrEmpty(id);
  record.category = textOrEmpty(category);
  record.event = textOrEmpty(event);
  record.label = textOrEmpty(label);
  record.value = static_cast<int64_t>(value);
  return runTask(QOVIX_FROM_HERE, [this, &record] {
    CallContext* call = currentCallContext();
    // The call context lives and goes with the connection context.
    if (call == nullptr) return errorResult(kErrNotInitialized);
    call->customReportSignal.emit(record);
    return 0;
  });
}

int RtcConnectionImpl::sendReport(const uint8_t* payload, uint32_t length, int32_t priority,
                                  int32_t kind, int32_t retries, const uint32_t* words) {
  return runTask(QOVIX_FROM_HERE, [&] {
    if (!context_) return errorResult(kErrNotInitialized);
    IReportService* service = context_->getReportService();
    if (service == nullptr) return errorResult(kErrFailed);
    return static_cast<int>(service->SendReport(payload, length, priority, kind, retries, words));
  });
}

int RtcConnectionImpl::rate(const char* call_id, int32_t rating, const char* description) {
  base::BaseContext* base_context = base_context_.load();
  const std::string app_id = base_context != nullptr ? base_context->appId() : std::string();
  const std::string call = call_id != nullptr ? call_id : "";
  const std::string text = description != nullptr ? description : "";
  // The listeners are kept on the major worker.
  return runTask(QOVIX_FROM_HERE, [&] {
    std::shared_ptr<ReportEventListeners> listeners = RtcGlobals::instance().reportEventListeners();
    return reportRating(app_id, call, rating, text, listeners.get());
  });
}

std::shared_ptr<const VideoStreamRecord> RtcConnectionImpl::forwardVideoStreamRecord(
    const VideoStreamRecord& record) {
  std::shared_ptr<const VideoStreamRecord> kept;
  runTask(QOVIX_FROM_HERE, [&] {
    if (ICallManager* manager = currentCallManager()) kept = manager->onVideoStreamRecord(record);
    return 0;
  });
  return kept;
}

uint32_t RtcConnectionImpl::getKemLoginServerTimeLow() {
  uint64_t value = 0;
  runTask(QOVIX_FROM_HERE, [&] {
    if (CallContext* call = currentCallContext()) value = call->kemLoginServerTime();
    return 0;
  });
  return static_cast<uint32_t>(value);
}

}  // namespace rtc
}  // namespace qovix
