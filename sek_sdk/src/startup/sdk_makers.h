#ifndef SEK_SDK_SRC_STARTUP_SDK_MAKERS_H_
#define SEK_SDK_SRC_STARTUP_SDK_MAKERS_H_

// The SDK's start-up: installs the makers of the parts whose folders sit
// above the service and the engine (so those cannot name them): the engine's
// media players, the screen capturer and screen track, the audio device
// manager with the audio engine's device behind it, the live statistics
// collector and the report counter reporter. The engine's own media makers
// (connections' calls, audio tracks) the engine installs itself when it
// starts.
//
//   installSdkMakers();     // before the engine starts (the JNI layer does)
//   ... createQovixRtcEngine(), initializeEx(), release() ...
//   uninstallSdkMakers();   // after the engine is released
//
// Calls are counted: the first install puts the makers in the slots that are
// empty, the last uninstall empties the slots it filled (the inert statistics
// collector serves again). Makers someone installed before stay. Any thread
// that is not one of the SDK's workers.
//
// The makers live in sdk_makers.cc, how the statistics collector reads the
// SDK's objects in sdk_stats_readers.cc and the audio device manager's device
// in sdk_device_controls.cc.

#include <cstdint>
#include <memory>

#include "media_engine2/webrtc/modules/audio_device/include/audio_device.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "sek_sdk/src/main/core/audio/audio_device_manager.h"

namespace qovix {
namespace rtc {

void installSdkMakers();
void uninstallSdkMakers();
// How many installs are not yet undone.
int sdkMakersInstallCount();

struct StatsReaders;
struct SystemReadings;
struct CallStatsRecord;
struct ConnectionStatsRecord;
class IRtcConnection;
struct RemoteAudioTrackRecord;
struct RemoteAudioTrackStats;
// How the live collector reads the objects whose statistics the SDK can read
// today (the audio and video streams, the calls, the connections, the audio
// transport, the local audio tracks, the call statistics loggers).
StatsReaders sdkStatsReaders();
// A connection's statistics as the collector keeps them: the figures of its
// last statistics report with its join timings.
ConnectionStatsRecord connectionStatsRecord(const CallStatsRecord& stats);
// A connection with a call is named by its call's report space: the counter
// reporter finds a call's connection figures by that id (its own
// connection number would name another call's, or none). Other connections
// keep the record's id. Read on the major worker.
void nameByReportSpace(IRtcConnection* connection, ConnectionStatsRecord* record);
// A remote audio track's report figures and its stream's SSRC as the
// collector keeps them: word 1 the uid, word 5 the frame loss in percent,
// word 19 the SSRC (the rest in the report's order, see the reader).
RemoteAudioTrackRecord remoteAudioTrackRecord(const RemoteAudioTrackStats& stats, uint32_t ssrc);
// The live collector's readings of the process that only the parts above it
// can take (the video frame pool's bytes).
SystemReadings sdkSystemReadings();

// The audio device manager's view of an audio device module: volumes,
// mutes and the two directions' formats, as the module answers them.
class DeviceModuleControls : public IAudioDeviceControls {
 public:
  // `observers`: the module's routing observer list, or null.
  explicit DeviceModuleControls(::rtc::scoped_refptr<webrtc::AudioDeviceModule> module,
                                std::shared_ptr<AudioObserverList> observers = nullptr);
  ~DeviceModuleControls() override;

  int setMicrophoneVolume(uint32_t volume) override;
  int microphoneVolume(uint32_t* volume) override;
  int setSpeakerVolume(uint32_t volume) override;
  int speakerVolume(uint32_t* volume) override;
  int setMicrophoneMute(bool mute) override;
  int microphoneMute(bool* mute) override;
  int setSpeakerMute(bool mute) override;
  int speakerMute(bool* mute) override;
  // The module's format; framesPerBuffer is per channel in 10 ms.
  int playoutParameters(AudioDeviceParameters* params) override;
  int recordParameters(AudioDeviceParameters* params) override;
  std::shared_ptr<AudioObserverList> audioObservers() override { return observers_; }

 private:
  const ::rtc::scoped_refptr<webrtc::AudioDeviceModule> module_;
  const std::shared_ptr<AudioObserverList> observers_;
};

// The device of the process's media engine manager (its audio engine's
// module), or null while there is no full audio engine. Major worker.
std::shared_ptr<IAudioDeviceControls> mediaEngineDeviceControls();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_STARTUP_SDK_MAKERS_H_
