#ifndef SEK_SDK_SRC_UTILS_ERRORS_ERROR_CODE_H_
#define SEK_SDK_SRC_UTILS_ERRORS_ERROR_CODE_H_

// The SDK's one error vocabulary, below every part of the SDK that returns
// it; the description texts are in sek_sdk/src/main/core/error_code.h.

namespace qovix {
namespace rtc {

// Error codes of the public API. Functions return 0 or the negated code
// (errorResult()); error and warning events carry the code itself. The texts
// are the description table behind errorDescription(); a code without a row
// there has the empty text.
enum ErrorCode : int {
  kErrOk = 0,
  kErrFailed = 1,
  kErrInvalidArgument = 2,
  kErrNotReady = 3,
  kErrNotSupported = 4,
  kErrRefused = 5,
  kErrBufferTooSmall = 6,
  kErrNotInitialized = 7,
  // A call made in a state that does not allow it (a connection not yet or
  // no longer connected, a wrong role). The description table keeps the
  // text applications already match for 8, "invalid view".
  kErrInvalidState = 8,
  kErrNoPermission = 9,
  kErrTimedOut = 10,
  kErrCanceled = 11,
  kErrTooOften = 12,
  kErrBindSocket = 13,
  kErrNetDown = 14,
  kErrNoBufs = 15,
  kErrInitVideo = 16,
  kErrJoinChannelRejected = 17,
  kErrLeaveChannelRejected = 18,
  // Already made or taken (a second initialize, an extension name in use).
  kErrAlreadyInUse = 19,
  kErrNotCompleted = 20,
  kErrNetEngineInit = 21,
  kErrInvalidAppId = 101,
  kErrInvalidChannelName = 102,
  kErrNoAvailableChannel = 103,
  kErrLookupChannelTimeout = 104,
  kErrLookupChannelRejected = 105,
  kErrOpenChannelTimeout = 106,
  kErrOpenChannelRejected = 107,
  kErrChannelKeyExpired = 109,
  kErrConnectionInterrupted = 111,
  kErrConnectionLost = 112,
  // The connection has no call to carry the request.
  kErrNotConnected = 113,
  // Data streams: a message over 1024 bytes, a connection over its bytes
  // per second, no stream id left.
  kErrMessageTooLong = 114,
  kErrTooManyBytes = 115,
  kErrNoStreamId = 116,
  kErrDecryptionFailed = 120,
  kErrInvalidUserId = 121,
};

// What a public function returns for `code`.
constexpr int errorResult(ErrorCode code) { return -static_cast<int>(code); }

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_ERRORS_ERROR_CODE_H_
