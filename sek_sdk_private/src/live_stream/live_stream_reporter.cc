#include "sek_sdk_private/src/live_stream/live_stream_reporter.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cctype>

#include "sek_sdk/src/facilities/stats_events/reporter/join_report_events.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_listeners.h"
#include "sek_sdk_private/src/live_stream/live_publish_messages.h"

namespace qovix {
namespace live_stream {
namespace {

std::string cut(const std::string& text) {
  return text.size() <= kReportedTextLimit ? text : text.substr(0, kReportedTextLimit);
}

bool secretName(const char* name) {
  if (name == nullptr) return false;
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* part : {"token", "key", "secret", "password", "ticket"}) {
    if (lower.find(part) != std::string::npos) return true;
  }
  return false;
}

void scrubTree(cJSON* item, int depth) {
  if (item == nullptr || depth > 32) return;
  cJSON* child = item->child;
  while (child != nullptr) {
    cJSON* next = child->next;
    if (cJSON_IsObject(item) && secretName(child->string)) {
      cJSON_Delete(cJSON_DetachItemViaPointer(item, child));
    } else if (cJSON_IsObject(item) && child->string != nullptr &&
               std::string(child->string) == "url" && cJSON_IsString(child)) {
      cJSON_SetValuestring(child, scrubStreamUrl(child->valuestring).c_str());
    } else {
      scrubTree(child, depth + 1);
    }
    child = next;
  }
}

}  // namespace

std::string scrubStreamUrl(const std::string& url) {
  std::string out = url.substr(0, url.find_first_of("?#"));
  const size_t scheme = out.find("://");
  const size_t host_start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t path = out.find('/', host_start);
  const size_t at = out.find('@', host_start);
  if (at != std::string::npos && (path == std::string::npos || at < path)) {
    out.erase(host_start, at + 1 - host_start);
  }
  // The last of two or more path segments is the stream key.
  const size_t path_start = out.find('/', host_start);
  if (path_start != std::string::npos) {
    const size_t last = out.rfind('/');
    if (last > path_start) out.erase(last);
  }
  return out;
}

std::string scrubReportBody(const std::string& body) {
  if (body.empty()) return body;
  cJSON* tree =
      body.size() <= kMaxPeerText ? cJSON_ParseWithLength(body.data(), body.size()) : nullptr;
  if (tree == nullptr || !(cJSON_IsObject(tree) || cJSON_IsArray(tree))) {
    cJSON_Delete(tree);
    return "(" + std::to_string(body.size()) + " bytes)";
  }
  scrubTree(tree, 0);
  char* printed = cJSON_PrintUnformatted(tree);
  std::string out = printed != nullptr ? printed : "";
  cJSON_free(printed);
  cJSON_Delete(tree);
  return out;
}

LiveStreamReporter::LiveStreamReporter(LiveStreamContext* context) : context_(context) {
  context_->publishEvent.connect(
      this, [this](const LiveStreamEvent& event) { onLiveStreamEvent(event); });
  context_->serviceEvent.connect(
      this, [this](const LiveStreamEvent& event) { onLiveStreamEvent(event); });
}

LiveStreamReporter::~LiveStreamReporter() { disconnectAllSignals(); }

void LiveStreamReporter::onLiveStreamEvent(const LiveStreamEvent& event) {
  rtc::WorkerEventReportEvent report;
  report.id = rtc::WorkerEventReportEvent::kEventId;
  report.sid = context_->params.sid;
  report.cname = context_->params.channelName;
  report.uid = context_->params.uid;
  report.lts = static_cast<int64_t>(context_->wallMs());
  report.command = event.command;
  report.actionType = event.action;
  report.url = cut(scrubStreamUrl(event.url));
  report.payload = cut(scrubReportBody(event.body));
  report.server_code = event.serverCode;
  report.code = event.result;
  report.workerType = event.streamType;
  report.elapse = static_cast<int64_t>(context_->tickMs() - context_->startTimeMs);
  const auto& listeners = context_->environment().listeners;
  if (rtc::ReportEventListeners* target = listeners ? listeners() : nullptr) {
    target->notify(report);
  }
}

}  // namespace live_stream
}  // namespace qovix
