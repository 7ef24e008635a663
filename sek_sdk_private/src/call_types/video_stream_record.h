#ifndef SEK_SDK_PRIVATE_SRC_CALL_TYPES_VIDEO_STREAM_RECORD_H_
#define SEK_SDK_PRIVATE_SRC_CALL_TYPES_VIDEO_STREAM_RECORD_H_

// The stream record of the local user's video stream manager, which the
// connection hands to the call manager (RtcConnectionImpl::
// forwardVideoStreamRecord). What it describes is the video stream
// manager's business; the call manager keeps the latest copy for the call.
//
// Thread: handed over on the major worker.

#include <string>

namespace qovix {
namespace rtc {

struct VideoStreamRecord {
  // The video stream manager's packed record.
  std::string data;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_TYPES_VIDEO_STREAM_RECORD_H_
