#ifndef RTMP_STREAMING_KIT_SRC_RTMP_SENDER_RTMP_SENDER_RESULT_H_
#define RTMP_STREAMING_KIT_SRC_RTMP_SENDER_RTMP_SENDER_RESULT_H_

// What the RTMP sender's calls (the sender and its buffer) answer. The
// protocol context answers with its own error descriptors.

namespace qovix {
namespace rtmp {

// Results of the sender's calls.
constexpr int kRtmpSenderOk = 0;
constexpr int kRtmpSenderFailed = -1;
constexpr int kRtmpSenderInvalidArgument = -2;
// No runtime or send worker to carry the call.
constexpr int kRtmpSenderNoWorker = -3;
// Not started, or the stream could not take the data.
constexpr int kRtmpSenderNotStarted = -8;

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_RTMP_SENDER_RTMP_SENDER_RESULT_H_
