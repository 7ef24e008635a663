#ifndef SEK_SDK_SRC_MAIN_ENGINE_MEDIA_ENGINE_H_
#define SEK_SDK_SRC_MAIN_ENGINE_MEDIA_ENGINE_H_

// The media side of the engine's public surface (queryInterface id 4): the
// application's raw audio and video frame observers and encoded image
// receiver, the external sources, and the frames it pushes towards a
// connection. It keeps no state: every operation goes to its engine, the
// channel manager, the local track manager or the media player manager.
//
//   IMediaEngine* media = nullptr;
//   engine->queryInterface(kMediaEngineInterfaceId, reinterpret_cast<void**>(&media));
//   media->pushAudioFrame(0, &frame, false, 0, 0);
//   media->release();               // before the engine is released
//
// Thread: any application thread; registrations run on the major worker
// and wait for it, pushes go to the channel manager.

#include <atomic>
#include <cstdint>

#include "sek_sdk/src/main/engine/rtc_engine_interface.h"

namespace qovix {
namespace rtc {

class RtcEngineImpl;

class MediaEngine : public IMediaEngine {
 public:
  // `engine` outlives the object.
  explicit MediaEngine(RtcEngineImpl* engine) : engine_(engine) {}

  int registerAudioFrameObserver(IAudioFrameObserver* observer) override;
  int registerVideoFrameObserver(IVideoFrameObserver* observer) override;
  int registerVideoEncodedImageReceiver(IVideoEncodedImageReceiver* receiver) override;
  int pushAudioFrame(int source_type, IAudioFrameObserver::AudioFrame* frame, bool wrap,
                     int source_id, conn_id_t connection_id) override;
  int setExternalVideoSource(bool enabled, bool use_texture, bool encoded) override;
  int setExternalAudioSource(bool enabled, int sample_rate, int channels,
                             int source_number) override;
  int setExternalVideoConfigEx(const VideoEncoderConfiguration& config,
                               conn_id_t connection_id) override;
  int pushVideoFrame(const util::ExternalVideoFrame* frame, conn_id_t connection_id) override;
  int pushEncodedVideoImage(const uint8_t* image, size_t length, const EncodedVideoFrameInfo& info,
                            conn_id_t connection_id) override;
  void release() override { delete this; }

  // Calls of pushAudioFrame that passed the null checks, process-wide; the
  // first three write trace lines (the third says so), later ones none.
  static uint64_t tracedPushCount() { return push_calls_.load(); }
  static void resetPushCountForTesting() { push_calls_.store(0); }

 protected:
  ~MediaEngine() override = default;

 private:
  bool engineReady() const;

  RtcEngineImpl* const engine_;
  static std::atomic<uint64_t> push_calls_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_ENGINE_MEDIA_ENGINE_H_
