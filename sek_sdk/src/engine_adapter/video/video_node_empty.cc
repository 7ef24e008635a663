#include "sek_sdk/src/engine_adapter/video/video_node_empty.h"

namespace qovix {
namespace rtc {

// Each tells its observers before its bases go.
VideoNodeEmptyFrame::~VideoNodeEmptyFrame() { beginDestruction(); }
VideoNodeEmptyEncoder::~VideoNodeEmptyEncoder() { beginDestruction(); }
VideoNodeEmptyDecoder::~VideoNodeEmptyDecoder() { beginDestruction(); }

}  // namespace rtc
}  // namespace qovix
