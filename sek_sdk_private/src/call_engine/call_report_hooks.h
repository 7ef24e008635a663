#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_REPORT_HOOKS_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_REPORT_HOOKS_H_

// The report hooks of one call: the call event reporter and the call
// quality reporter. Each is made by the call manager with the call context
// when the call begins (event reporter first), connects its report callbacks
// to the call context's signals itself and is destroyed with the call
// (quality reporter first). The report service builds the real ones; the
// call manager only owns them.
//
//   services.makeCallEventReporter = [](CallContext& c) {
//     return std::make_unique<MyEventReporter>(c);   // connects to c's signals
//   };
//
// Thread: the major worker.

namespace qovix {
namespace rtc {

class ICallReportHook {
 public:
  virtual ~ICallReportHook() = default;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_REPORT_HOOKS_H_
