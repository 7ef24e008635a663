#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_OOURA_RDFT_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_OOURA_RDFT_H_

// Single-precision real DFT of a power-of-two length in Ooura's layout:
//   forward (isgn >= 0): a[0] = sum a[j]; a[1] = sum a[j] cos(pi j) (the real
//   value at n/2); for 0 < k < n/2: a[2k] = sum a[j] cos(2 pi j k / n) and
//   a[2k+1] = sum a[j] sin(2 pi j k / n).
//   inverse (isgn < 0): the inverse of that layout, unnormalised: forward then
//   inverse gives the input times n/2.
//
// Work areas are the caller's and start zeroed: `ip` of at least
// 2 + ceil(sqrt(n)) ints (ip[0] caches the twiddle count, ip[1] the cosine
// count) and `w` of at least n/2 floats. The tables are built on the first
// call whose n exceeds what ip records, so one set of tables must not be
// shared by threads that transform concurrently.

namespace webrtc {

void oouraRdft(int n, int isgn, float* a, int* ip, float* w);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_OOURA_RDFT_H_
