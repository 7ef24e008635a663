#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_RESULT_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_RESULT_H_

// Codes of the call engine's public functions (call context, call manager).
// Each returns 0 or callResult(code); the error event of a refused call
// carries the code itself. The numbers are the SDK's public error codes, so
// the SDK's error texts describe them.

namespace qovix {
namespace rtc {

enum CallError : int {
  kCallErrFailed = 1,
  kCallErrInvalidArgument = 2,
  kCallErrRefused = 5,
  kCallErrJoinRejected = 17,
  kCallErrLeaveRejected = 18,
  kCallErrInvalidAppId = 101,
  kCallErrInvalidChannelName = 102,
};

constexpr int callResult(CallError code) { return -static_cast<int>(code); }

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_RESULT_H_
