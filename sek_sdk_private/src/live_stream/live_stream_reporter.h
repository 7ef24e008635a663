#ifndef SEK_SDK_PRIVATE_SRC_LIVE_STREAM_LIVE_STREAM_REPORTER_H_
#define SEK_SDK_PRIVATE_SRC_LIVE_STREAM_LIVE_STREAM_REPORTER_H_

// Turns the task events of a connection's live streaming into WorkerEvent
// reports (event id 156) for the process's report-event listeners. Secrets
// stay out: the url loses its user info, query, fragment and stream key,
// and the body loses every token and key member.
//
//   LiveStreamReporter reporter(context);   // the context's start() does this
//   context.publishEvent.emit(event);       // one report per event

#include <string>

#include "sek_sdk_private/src/call_types/signal.h"
#include "sek_sdk_private/src/live_stream/live_stream_context.h"

namespace qovix {
namespace live_stream {

// Reported texts are cut to this many characters.
constexpr size_t kReportedTextLimit = 256;

// "rtmp://user:pw@host:1935/app/streamkey?x=1" -> "rtmp://host:1935/app".
std::string scrubStreamUrl(const std::string& url);
// A JSON body without members whose names carry secrets (token, key,
// secret, password, ticket, in any case) at any depth, and with every
// "url" member scrubbed; a text that is not JSON reports as its length.
std::string scrubReportBody(const std::string& body);

// Thread: the major worker owns it, inside its context's signal emissions; no lock.
class LiveStreamReporter : public rtc::SignalSubscriber {
 public:
  explicit LiveStreamReporter(LiveStreamContext* context);
  ~LiveStreamReporter() override;
  LiveStreamReporter(const LiveStreamReporter&) = delete;
  LiveStreamReporter& operator=(const LiveStreamReporter&) = delete;

  void onLiveStreamEvent(const LiveStreamEvent& event);

 private:
  LiveStreamContext* context_;
};

}  // namespace live_stream
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_LIVE_STREAM_LIVE_STREAM_REPORTER_H_
