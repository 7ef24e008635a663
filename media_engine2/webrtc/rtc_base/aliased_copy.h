#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_ALIASED_COPY_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_ALIASED_COPY_H_

// glibc's memcpy moves a few kilobytes and up with the string move
// instruction, which on some processors crawls when the destination lies
// just past the source modulo 4096 (AMD Zen 3: 1 to 31 bytes past, 4 KB in
// 0.3-1.4 us instead of 70 ns). A buffer whose read and write ends keep a
// fixed distance pays that on every copy or never. Copies up to 63 bytes
// past go in pieces small enough for memcpy's vector loop, which steps
// around that aliasing itself. Header only: the copy is on hot paths.

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cstddef>

namespace rtc {

// memcpy of `n` bytes; `to` and `from` must not overlap.
inline void CopyAvoidingAliasedStringMove(void* to, const void* from, size_t n) {
  constexpr size_t kPiece = 1024;
  const uintptr_t distance =
      (reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from)) & 4095;
  if (n <= kPiece || distance == 0 || distance >= 64) {
    memcpy(to, from, n);
    return;
  }
  // memmove: a compiler may expand a memcpy whose size it can bound into
  // the very string move avoided here; memmove it leaves to the library.
  char* out = static_cast<char*>(to);
  const char* in = static_cast<const char*>(from);
  for (size_t done = 0; done < n; done += kPiece) {
    memmove(out + done, in + done, std::min(kPiece, n - done));
  }
}

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_ALIASED_COPY_H_
