#include "sek_sdk/src/main/engine/live_stream_proxy.h"

#include <string>
#include <utility>

#include "sek_sdk/src/main/base_context/event_records.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/task_location.h"

namespace qovix {
namespace rtc {
namespace {

std::string textOf(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

LiveStreamProxy::LiveStreamProxy(qovix_refptr<ILiveStream> live_stream,
                                 std::shared_ptr<IChannelConnection> connection,
                                 std::shared_ptr<Handlers> handlers, bool pass_through)
    : live_stream_(std::move(live_stream)),
      connection_(std::move(connection)),
      handlers_(std::move(handlers)),
      pass_through_(pass_through) {}

LiveStreamProxy::~LiveStreamProxy() {
  // The live stream goes on the major worker, where its state lives.
  runOnMajor([this] {
    live_stream_ = nullptr;
    return 0;
  });
  live_stream_ = nullptr;
  handlers_.reset();
}

int LiveStreamProxy::runOnMajor(std::function<int()> task) {
  std::shared_ptr<commons::BaseWorker> worker = commons::majorWorker();
  if (!worker) return errorResult(kErrNotInitialized);
  commons::SyncCallResult result = worker->syncCall(QOVIX_FROM_HERE, std::move(task), -1);
  return result.ran() ? 0 : result.statusCode();
}

void LiveStreamProxy::report(int result, const char* api) {
  if (connection_) connection_->reportApiCallResult(result, api, nullptr);
}

int LiveStreamProxy::addPublishStreamUrl(const char* url, bool transcoding_enabled) {
  if (!observer_registered_ && live_stream_) {
    observer_registered_ = true;
    live_stream_->registerObserver(this);
  }
  const std::string text = textOf(url);
  return runOnMajor([this, &text, transcoding_enabled] {
    const int result =
        live_stream_ ? live_stream_->addPublishStreamUrl(text.c_str(), transcoding_enabled) : -7;
    report(result, "rtc.api.publish");
    return 0;
  });
}

int LiveStreamProxy::removePublishStreamUrl(const char* url) {
  const std::string text = textOf(url);
  return runOnMajor([this, &text] {
    const int result = live_stream_ ? live_stream_->removePublishStreamUrl(text.c_str()) : -7;
    report(result, "rtc.api.unpublish");
    return 0;
  });
}

int LiveStreamProxy::setLiveTranscoding(const LiveTranscoding& transcoding) {
  return runOnMajor([this, &transcoding] {
    const int result = live_stream_ ? live_stream_->setLiveTranscoding(transcoding) : -7;
    // No report name of its own exists: it goes under the unpublish one.
    report(result, "rtc.api.unpublish");
    return 0;
  });
}

void LiveStreamProxy::registerEventHandler(IRtcEngineEventHandler* handler) {
  if (handler != nullptr && handlers_) handlers_->addObserver(handler);
}

void LiveStreamProxy::postEvent(int event_id, const std::function<void(commons::Packer&)>& writer,
                                std::function<void(IRtcEngineEventHandler*)> typed) {
  if (!handlers_) return;
  std::shared_ptr<const std::string> record;
  bool fits = true;
  if (pass_through_) {
    if (writer) {
      commons::Packer out(1024);
      writer(out);
      if (out.finish() == 0) {
        record = std::make_shared<const std::string>(out.packed());
      } else {
        fits = false;  // a 16-bit length cannot describe it
      }
    } else {
      record = std::make_shared<const std::string>();
    }
  }
  const bool pass_through = pass_through_;
  handlers_->asyncNotify(QOVIX_FROM_HERE,
                         [pass_through, fits, event_id, record,
                          typed = std::move(typed)](IRtcEngineEventHandler* handler) {
                           if (pass_through && fits && handler->onEvent(event_id, record.get()))
                             return;
                           typed(handler);
                         });
}

// The typed slots of events 1120, 1110, 1111 and 1112 are the handler's
// onEvent1120/1110/1111/1112: the state change (url, state, reason), the
// added url (url, error), the removed url and the transcoding update.
void LiveStreamProxy::onStreamingStateChanged(const char* url, int state, int error_code) {
  const std::string text = textOf(url);
  postEvent(
      kEventPublishUrlStateChanged,
      [&text, state, error_code](commons::Packer& out) {
        writeStringU32U32(out, text.c_str(), static_cast<uint32_t>(state),
                          static_cast<uint32_t>(error_code));
      },
      [text, state, error_code](IRtcEngineEventHandler* handler) {
        handler->onEvent1120(text.c_str(), state, error_code);
      });
}

void LiveStreamProxy::onStreamPublished(const char* url, int error_code) {
  const std::string text = textOf(url);
  postEvent(
      kEventPublishUrlAdded,
      [&text, error_code](commons::Packer& out) {
        writeStringU32(out, text.c_str(), static_cast<uint32_t>(error_code));
      },
      [text, error_code](IRtcEngineEventHandler* handler) {
        handler->onEvent1110(text.c_str(), error_code);
      });
}

void LiveStreamProxy::onStreamUnpublished(const char* url) {
  const std::string text = textOf(url);
  postEvent(
      kEventPublishUrlRemoved, [&text](commons::Packer& out) { writeText(out, text.c_str()); },
      [text](IRtcEngineEventHandler* handler) { handler->onEvent1111(text.c_str()); });
}

void LiveStreamProxy::onTranscodingUpdated() {
  postEvent(kEventTranscodingUpdated, nullptr,
            [](IRtcEngineEventHandler* handler) { handler->onEvent1112(); });
}

}  // namespace rtc
}  // namespace qovix
