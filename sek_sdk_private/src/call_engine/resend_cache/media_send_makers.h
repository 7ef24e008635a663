#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RESEND_CACHE_MEDIA_SEND_MAKERS_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RESEND_CACHE_MEDIA_SEND_MAKERS_H_

// The real send-side media objects behind the call manager's interfaces: the
// packet assembler, the audio resend cache, a two-stream video resend cache
// and the media encryption filter.
//
//   services.media = defaultMediaSendMakers();
//
// Thread: the objects live on the major worker.

#include <cstddef>

#include "sek_sdk/src/utils/system/tick_source.h"
#include "sek_sdk_private/src/call_types/media_send_objects.h"

namespace qovix {
namespace rtc {

// Video packets kept per stream.
constexpr size_t kVideoResendCapacity = 1024;

// `tick` stamps the assembler's frames (default tickMs).
MediaSendMakers defaultMediaSendMakers(const commons::TickSource& tick = nullptr);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RESEND_CACHE_MEDIA_SEND_MAKERS_H_
