#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_AUDIO_NODE_BASE_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_AUDIO_NODE_BASE_H_

// The audio nodes between the tracks and the media engine: the base (this
// header); the network sink and source that turn the engine's RTP into the
// connection's audio packets and back (audio_network_nodes.h); the
// encoded-frame, media-packet and frame-decoder nodes (audio_sender_nodes.h,
// audio_frame_decoder_node.h); the PCM source node (audio_pcm_source_node.h);
// the audio stream builder (audio_stream_builder.h); the per-track bitrate
// strategies (track_bitrate_strategy.h); the transmit and capture mixer
// wrappers (audio_mixer_wrappers.h).
//
// The base of every audio node: the node observers that hear of its
// destruction and the two link sets that tie nodes together. A node in this
// node's downstream set has this node in its upstream set, and the reverse;
// the base undoes both sides when it goes.
//
// Thread: no worker; links and observers may change on any thread.

#include <atomic>

#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/observer/counted_set.h"
#include "sek_sdk/src/utils/observer/observer_list.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

class AudioNodeBase;

// Implemented by whoever holds a node and must learn that it goes (the
// application's node observers; the SDK's own holders own their nodes).
class IAudioNodeObserver {
 public:
  virtual void onNodeDestroyed(AudioNodeBase* node) = 0;

 protected:
  virtual ~IAudioNodeObserver() = default;
};

class AudioNodeBase {
 public:
  AudioNodeBase() = default;
  AudioNodeBase(const AudioNodeBase&) = delete;
  AudioNodeBase& operator=(const AudioNodeBase&) = delete;
  virtual ~AudioNodeBase();

  // Three node operations nothing in the pipeline calls yet.
  virtual int operation1() { return errorResult(kErrNotSupported); }
  virtual int operation2() { return errorResult(kErrNotSupported); }
  virtual int operation3() { return errorResult(kErrNotSupported); }

  int addObserver(IAudioNodeObserver* observer) { return observers_.add(observer); }
  int removeObserver(IAudioNodeObserver* observer) { return observers_.remove(observer); }

  // Links `to` after this node (both sides).
  void link(AudioNodeBase* to);
  bool linkedTo(const AudioNodeBase* to) const;
  bool linkedFrom(const AudioNodeBase* from) const;
  bool closing() const { return closing_.load(); }

 protected:
  // The first steps of a concrete node's destructor: mark closing and tell
  // the observers.
  void beginDestruction();

 private:
  commons::ObserverList<IAudioNodeObserver> observers_;
  std::atomic<bool> closing_{false};
  mutable commons::Mutex down_mutex_;
  commons::CountedSet downstream_ GUARDED_BY(down_mutex_);
  mutable commons::Mutex up_mutex_;
  commons::CountedSet upstream_ GUARDED_BY(up_mutex_);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_AUDIO_NODE_BASE_H_
