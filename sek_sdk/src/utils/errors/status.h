#ifndef SEK_SDK_SRC_UTILS_ERRORS_STATUS_H_
#define SEK_SDK_SRC_UTILS_ERRORS_STATUS_H_

// How an SDK call inside the library went: ok, or one of the public error
// codes. The negated int the public API returns is made only at the edge
// (the engine facade, the C entry points, the JNI natives):
//
//   Status openDump(const char* path) {
//     if (path == nullptr) return kErrInvalidArgument;
//     ...
//     return Status::ok();
//   }
//   int RtcEngine::startDump(const char* path) { return openDump(path).result(); }

#include <ostream>

#include "sek_sdk/src/utils/errors/error_code.h"

namespace qovix {
namespace rtc {

// A dropped Status is a dropped error: the compiler refuses it.
class [[nodiscard]] Status {
 public:
  constexpr Status() = default;
  // Implicit, so that a function returning Status returns the code itself.
  constexpr Status(ErrorCode code) : code_(code) {}

  static constexpr Status ok() { return Status(); }
  // The status of what an int interface answered (0 or a negated code), so
  // that a code from an interface the application also calls passes through
  // unchanged: fromResult(r).result() == r.
  static constexpr Status fromResult(int result) { return Status(static_cast<ErrorCode>(-result)); }

  constexpr bool isOk() const { return code_ == kErrOk; }
  constexpr ErrorCode code() const { return code_; }
  // What a public function returns: 0, or the negated code.
  constexpr int result() const { return errorResult(code_); }

  friend constexpr bool operator==(Status a, Status b) { return a.code_ == b.code_; }
  friend constexpr bool operator!=(Status a, Status b) { return a.code_ != b.code_; }
  // For logs and test failures: the public result it stands for.
  friend std::ostream& operator<<(std::ostream& out, Status status) {
    return out << "Status(" << status.result() << ")";
  }

 private:
  ErrorCode code_ = kErrOk;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_ERRORS_STATUS_H_
