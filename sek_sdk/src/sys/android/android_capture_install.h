#ifndef SEK_SDK_SRC_SYS_ANDROID_ANDROID_CAPTURE_INSTALL_H_
#define SEK_SDK_SRC_SYS_ANDROID_ANDROID_CAPTURE_INSTALL_H_

// The Java layer's cameras, screen and media player for the SDK: the camera
// capturer maker over the Java capture modules, the screen module maker over
// Java's screen capturer, the media player source over the Java media layer,
// and the relay that carries the Java camera's events
// (errors, focus area, faces) onto the process's event bus, where the camera
// nodes and tracks subscribe.
//
//   installAndroidCapture();    // with the SDK's makers, when an engine starts
//   ...
//   uninstallAndroidCapture();  // after the engine is released
//
// Calls are counted like the SDK's makers: the first install fills what is
// empty, the last uninstall removes the relay it set. The camera, screen and
// player source makers stay once installed: the Java cameras and screen are the process's
// (the streaming kit keeps its camera maker the same way). Any thread that is not one of
// the SDK's workers.

#include "media_engine2/qovix/modules/video_capture/android/capture_events.h"

namespace qovix {
namespace commons {
class EventBus;
}  // namespace commons

namespace rtc {

void installAndroidCapture();
void uninstallAndroidCapture();
// Screen capture through Java's screen capturer, made from the permission
// intent; the library's load hook installs it whatever was there.
void installJavaScreenModuleMaker();
// Video codecs through the Java layer: the engine's encoder factory of
// every encoder node and streaming kit made from then on tries MediaCodec
// (Java's HardwareVideoEncoderFactory) where "enable_hw_encoder" asks for
// it, and the decoder nodes ask Java's DefaultVideoDecoderFactory first,
// falling back to the software decoders where Java has none. The library's
// load hook installs them; they stay for the process.
void installJavaVideoCodecs();
// How many installs are not yet undone.
int androidCaptureInstallCount();

// Posts `event` on `bus` in the record its subscribers read (event 1 a
// capture failure, 8 the focus area, 9 the faces). False, and nothing
// posted, for an unknown id or a malformed event.
bool postCaptureEvent(commons::EventBus* bus,
                      const webrtc::videocapturemodule::CaptureEvent& event);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_SYS_ANDROID_ANDROID_CAPTURE_INSTALL_H_
