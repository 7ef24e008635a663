#ifndef TESTING_CALL_ENGINE_FAKES_RECORDING_REPORT_HOOK_H_
#define TESTING_CALL_ENGINE_FAKES_RECORDING_REPORT_HOOK_H_

// A report hook of a call that writes what it lives through into a journal
// shared by the test: "<name> made", "<name> join prev=<last session>",
// "<name> leave", "<name> gone".
//
//   services.makeCallEventReporter = [&](rtc::CallContext& c) {
//     return std::make_unique<RecordingReportHook>(c, "event", &journal);
//   };

#include <string>
#include <vector>

#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_report_hooks.h"

namespace qovix {
namespace testing {

class RecordingReportHook : public rtc::ICallReportHook, public rtc::SignalSubscriber {
 public:
  RecordingReportHook(rtc::CallContext& context, std::string name,
                      std::vector<std::string>* journal)
      : name_(std::move(name)), journal_(journal) {
    add("made");
    context.joinChannelSignal.connect(this, [this, &context](const rtc::JoinParams&) {
      add("join prev=" + context.previousSession());
    });
    context.leaveChannelSignal.connect(this, [this] { add("leave"); });
  }
  ~RecordingReportHook() override {
    add("gone");
    disconnectAllSignals();
  }

 private:
  void add(const std::string& what) { journal_->push_back(name_ + " " + what); }

  std::string name_;
  std::vector<std::string>* journal_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_CALL_ENGINE_FAKES_RECORDING_REPORT_HOOK_H_
