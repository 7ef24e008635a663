#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_KEM_CLIENT_RESULT_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_KEM_CLIENT_RESULT_H_

// Codes of the media-relay client's calls: each returns 0 or
// kemResult(code). The numbers are the SDK's public error codes, which the
// call engine passes on as they are.

namespace qovix {
namespace rtc {

enum KemClientError : int {
  kKemErrInvalidArgument = 2,
  // Not joined, or the link is not up yet.
  kKemErrNotReady = 3,
  // Refused in this state or role (already joined, stopped, an audience).
  kKemErrRefused = 5,
  // No login attempts left.
  kKemErrCanceled = 11,
  kKemErrTooOften = 12,
  kKemErrBindSocket = 13,
  // The login strategy does not allow the step.
  kKemErrNotCompleted = 20,
};

constexpr int kemResult(KemClientError code) { return -static_cast<int>(code); }

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_KEM_CLIENT_RESULT_H_
