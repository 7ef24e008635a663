#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_REPORT_RECORDS_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_REPORT_RECORDS_H_

// Records some of the call context's signals carry to the call's report
// hooks; each lives only during its emission.
//
// Thread: the major worker.

#include <cstdint>
#include <string>

namespace qovix {
namespace rtc {

// A report message the application sends about its own happenings.
struct CustomReportMessage {
  std::string reportId;
  std::string category;
  std::string event;
  std::string label;
  int64_t value = 0;
};

// One A/B test entry of the call.
struct AbTestEntry {
  std::string feature;
  std::string tag;
  std::string params;
};

// The first audio or video frame of a remote user, with the timing of that
// user's publishing; all times in ms.
struct PeerFirstFrameRecord {
  uint32_t uid = 0;
  int64_t publishDuration = 0;
  int64_t joinSuccessElapse = 0;
  int64_t firstFrameElapse = 0;
  int64_t timeout = 0;
  bool publishKnown = false;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_REPORT_RECORDS_H_
