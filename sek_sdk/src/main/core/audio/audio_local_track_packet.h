#ifndef SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_LOCAL_TRACK_PACKET_H_
#define SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_LOCAL_TRACK_PACKET_H_

// The local audio track fed with finished media packets, passed on as they
// are: every packet pushed through its sender while the track is enabled
// and published goes to the media-packet input its audio stream manager's
// engine made for it on publishing. It has no filters, sinks, volumes or
// statistics, and its state is always 0.
//
//   qovix_refptr<IMediaPacketSender> sender(
//       new ::rtc::RefCountedObject<MediaPacketSenderImpl>());
//   auto track = service->createCustomAudioTrack(sender);
//   track->setEnabled(true);
//   local_user->publishAudio(track);
//   sender->sendMediaPacket(packet, size, options);
//
// Thread: attach and detach on the major worker; the enabled flag on any
// thread; packets on the pushing thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "sek_sdk/src/engine_adapter/base/audio_track_inputs.h"
#include "sek_sdk/src/main/core/audio/audio_local_track.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

class LocalAudioTrackPacketImpl : public ILocalAudioTrackEx, public IMediaPacketSink {
 public:
  static constexpr const char* kTag = "[LAP]";

  explicit LocalAudioTrackPacketImpl(qovix_refptr<IMediaPacketSender> sender);
  LocalAudioTrackPacketImpl(const LocalAudioTrackPacketImpl&) = delete;
  LocalAudioTrackPacketImpl& operator=(const LocalAudioTrackPacketImpl&) = delete;

  // Stores the flag only: no state change.
  void setEnabled(bool enable) override { enabled_.store(enable); }
  bool isEnabled() const override { return enabled_.load(); }
  bool addAudioFilter(const qovix_refptr<IAudioFilter>& filter, int position) override;
  qovix_refptr<IAudioFilter> getAudioFilter(const char* name) const override;

  void attach(const ::rtc::scoped_refptr<AudioState>& audio_state,
              const std::shared_ptr<AudioNodeBase>& node, uint32_t source_id) override;
  // Drops the node and the input.
  void detach(DetachReason reason) override;
  // Takes a new media-packet input of the engine.
  void takeEngineInput(IAudioStreamEngine* engine) override;
  void setMediaPacketInput(std::shared_ptr<IAudioMediaPacketInput> input);

  // 0 when the packet was taken; -1 when it went nowhere (not enabled,
  // without an input) or the input's refusal.
  int onMediaPacket(const uint8_t* packet, size_t length,
                    const media::base::PacketOptions& options) override;

  bool hasInput() const;

 protected:
  ~LocalAudioTrackPacketImpl() override;

 private:
  std::atomic<bool> enabled_{false};
  const qovix_refptr<IMediaPacketSender> sender_;
  mutable commons::Mutex mutex_;
  std::shared_ptr<AudioNodeBase> node_ GUARDED_BY(mutex_);
  // Held so that the input outlives every push that reached it.
  std::shared_ptr<IAudioMediaPacketInput> input_ GUARDED_BY(mutex_);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_LOCAL_TRACK_PACKET_H_
