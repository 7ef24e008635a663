#ifndef SEK_SDK_SRC_MAIN_CORE_SERVICE_TRACK_MAKERS_H_
#define SEK_SDK_SRC_MAIN_CORE_SERVICE_TRACK_MAKERS_H_

// The objects the service's factories hand out beside connections: local
// audio and video tracks of every source kind, the audio device manager and
// the live stream. Their classes belong to the track, device and live-stream
// layers, which install makers here; the service checks its preconditions,
// traces the call, runs the steps every new track gets and calls the maker.
// While no maker of a kind is installed the service answers null and logs
// that once.
//
//   ServiceTrackMakers makers = serviceTrackMakers();
//   makers.cameraVideoTrack = [](const qovix_refptr<ICameraCapturer>& capturer) {
//     return qovix_refptr<ILocalVideoTrack>(new LocalVideoTrackCameraImpl(capturer, true));
//   };
//   setServiceTrackMakers(std::move(makers));

#include <cstdint>
#include <functional>
#include <memory>

#include "sek_sdk/src/main/core/live_transcoding.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"

namespace qovix {
namespace commons {
class BaseWorker;
}
namespace base {
class AudioSessionStore;
}
namespace live_stream {
class ILiveStreamObserver;
}

namespace rtc {

class IMediaNodeFactory;
class IRtcConnection;

// How a track fed with encoded audio frames sends them: mixed locally after
// decoding (which needs the audio processor) or passed on as they are. The
// application API's own names.
// NOLINTBEGIN(readability-identifier-naming)
enum TMixMode {
  MIX_ENABLED = 0,
  MIX_DISABLED = 1,
};
// NOLINTEND(readability-identifier-naming)

class IAudioDeviceManagerObserver;

class IAudioDeviceManager : public ::rtc::RefCountInterface {
 public:
  // Null when the device cannot be had; a null id means the default one.
  virtual qovix_refptr<IRecordingDeviceSource> createRecordingDeviceSource(
      const char* device_id) = 0;
  // Route and device reports reach the observer; -4 for managers that make
  // none.
  virtual int registerObserver(IAudioDeviceManagerObserver* observer) {
    (void)observer;
    return -4;
  }
  virtual int unregisterObserver(IAudioDeviceManagerObserver* observer) {
    (void)observer;
    return -4;
  }
  // The route the platform should use by default (1 earpiece, 3
  // speakerphone); -4 for managers without routing.
  virtual int setDefaultAudioRouting(int32_t route) {
    (void)route;
    return -4;
  }
  // Moves the audio to that route now; -4 for managers without routing.
  virtual int changeAudioRouting(int32_t route) {
    (void)route;
    return -4;
  }

 protected:
  ~IAudioDeviceManager() override = default;
};

// Publishes a connection's streams to CDN addresses, with or without
// transcoding. Outcomes arrive later through the observer, on the callback
// worker.
// Thread: any; each call waits for its task on the major worker.
class ILiveStream : public ::rtc::RefCountInterface {
 public:
  virtual int addPublishStreamUrl(const char* url, bool transcoding_enabled) = 0;
  // Always 0 once the task ran.
  virtual int removePublishStreamUrl(const char* url) = 0;
  // -2 when a user's zOrder is outside 0 to 100.
  virtual int setLiveTranscoding(const LiveTranscoding& transcoding) = 0;
  virtual int registerObserver(live_stream::ILiveStreamObserver* observer) = 0;
  virtual int unregisterObserver(live_stream::ILiveStreamObserver* observer) = 0;

 protected:
  ~ILiveStream() override = default;
};

// The service's track-making operations, as the engine's track manager
// uses them.
class ILocalTrackServices {
 public:
  virtual qovix_refptr<ILocalAudioTrack> createLocalAudioTrack() = 0;
  virtual qovix_refptr<ILocalAudioTrack> createCustomAudioTrack(
      const qovix_refptr<IAudioPcmDataSender>& sender) = 0;
  virtual qovix_refptr<ILocalAudioTrack> createRecordingDeviceAudioTrack(
      const qovix_refptr<IRecordingDeviceSource>& source) = 0;
  virtual qovix_refptr<ILocalVideoTrack> createCameraVideoTrack(
      const qovix_refptr<ICameraCapturer>& capturer) = 0;
  virtual qovix_refptr<ILocalVideoTrack> createScreenVideoTrack(
      const qovix_refptr<IScreenCapturer>& capturer) = 0;
  virtual qovix_refptr<ILocalVideoTrack> createCustomVideoTrack(
      const qovix_refptr<IVideoFrameSender>& sender) = 0;
  virtual qovix_refptr<ILocalVideoTrack> createCustomVideoTrack(
      const qovix_refptr<IVideoEncodedImageSender>& sender, const SenderOptions& options) = 0;
  virtual qovix_refptr<IAudioDeviceManager> createAudioDeviceManager() = 0;

 protected:
  virtual ~ILocalTrackServices() = default;
};

// Each maker builds one class around what it is given and hands it out
// holding the caller's reference; the service has already checked its
// preconditions. Senders and sources may be null where the service allows
// it (a camera track over a null capturer).
struct ServiceTrackMakers {
  template <class Track, class... Args>
  using Maker = std::function<qovix_refptr<Track>(Args...)>;

  // Audio tracks.
  Maker<ILocalAudioTrack> recorderAudioTrack;  // the recording device
  Maker<ILocalAudioTrack, const qovix_refptr<IAudioPcmDataSender>&> pcmAudioTrack;
  // Decoded and mixed locally through the factory's nodes.
  Maker<ILocalAudioTrack, const qovix_refptr<IMediaNodeFactory>&,
        const qovix_refptr<IAudioEncodedFrameSender>&>
      frameAudioTrack;
  // Passed on encoded.
  Maker<ILocalAudioTrack, const qovix_refptr<IAudioEncodedFrameSender>&> encodedFrameAudioTrack;
  Maker<ILocalAudioTrack, const qovix_refptr<IMediaPacketSender>&> packetAudioTrack;

  Maker<IAudioDeviceManager, const std::shared_ptr<commons::BaseWorker>&, base::AudioSessionStore*,
        const qovix_refptr<IMediaNodeFactory>&>
      audioDeviceManager;

  // Video tracks.
  Maker<ILocalVideoTrack, const qovix_refptr<ICameraCapturer>&> cameraVideoTrack;
  Maker<ILocalVideoTrack, const qovix_refptr<IScreenCapturer>&> screenVideoTrack;
  Maker<ILocalVideoTrack, const qovix_refptr<IVideoMixerSource>&> mixedVideoTrack;
  Maker<ILocalVideoTrack, const qovix_refptr<IVideoFrameTransceiver>&> transcodedVideoTrack;
  // Fed with raw frames (custom frames and media players).
  Maker<ILocalVideoTrack, const qovix_refptr<IVideoFrameSender>&> yuvVideoTrack;
  // Encoded images under congestion control, and without it.
  Maker<ILocalVideoTrack, const qovix_refptr<IVideoEncodedImageSender>&, const SenderOptions&>
      encodedImageVideoTrack;
  Maker<ILocalVideoTrack, const qovix_refptr<IVideoEncodedImageSender>&, const SenderOptions&>
      directEncodedImageVideoTrack;
  Maker<ILocalVideoTrack, const qovix_refptr<IMediaPacketSender>&> packetVideoTrack;

  Maker<ILiveStream, const std::shared_ptr<IRtcConnection>&, const char*> liveStream;
};

// Process-wide; read by each factory call. Empty makers restore "none".
void setServiceTrackMakers(ServiceTrackMakers makers);
ServiceTrackMakers serviceTrackMakers();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_SERVICE_TRACK_MAKERS_H_
