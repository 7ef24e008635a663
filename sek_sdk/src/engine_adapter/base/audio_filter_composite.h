#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_FILTER_COMPOSITE_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_FILTER_COMPOSITE_H_

// The chain of application audio filters of one audio track, itself a filter
// named "composite". The chain changes only while the composite is disabled
// and filters only while it is enabled: add and remove are refused once it
// is enabled (removeAllAudioFilters works in both states).
//
//   auto chain = ::rtc::scoped_refptr<AudioFilterComposite>(new AudioFilterComposite());
//   chain->addAudioFilter(echo);
//   chain->setEnabled(true);
//   chain->adaptAudioFrame(in, out);  // every enabled filter in order

#include <atomic>
#include <string>
#include <unordered_map>
#include <vector>

#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "sek_sdk/src/engine_adapter/base/audio_filter.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/observer/mutex_gate.h"

namespace qovix {
namespace rtc {

// Thread: the application's threads change the chain; adaptAudioFrame and
// isEnabled come from the thread pushing PCM. The gate lets filtering calls run
// together and makes a change wait until they are out; while a change is
// inside, filtering reports false and the chunk passes unfiltered.
class AudioFilterComposite : public IAudioFilter {
 public:
  AudioFilterComposite();

  void AddRef() const override;
  int Release() const override;
  bool hasOneRef() const override;

  bool adaptAudioFrame(const AudioPcmFrame& input, AudioPcmFrame& output) override;
  void setEnabled(bool enabled) override;
  // Enabled with a non-empty chain; false while a change holds the gate.
  bool isEnabled() const override;
  int setProperty(const char*, const void*, int) override { return errorResult(kErrFailed); }
  int getProperty(const char*, void*, int) const override { return errorResult(kErrFailed); }
  const char* getName() const override { return "composite"; }

  bool addAudioFilter(::rtc::scoped_refptr<IAudioFilter> filter);
  // Removes the chain's filter bearing `filter`'s name.
  bool removeAudioFilter(const ::rtc::scoped_refptr<IAudioFilter>& filter);
  void removeAllAudioFilters();
  ::rtc::scoped_refptr<IAudioFilter> getAudioFilter(const char* name) const;

 protected:
  ~AudioFilterComposite() override;

 private:
  mutable std::atomic<int> references_{0};
  std::atomic<bool> enabled_{false};
  mutable commons::MutexGate gate_;
  // The same filters twice: by name, and in the order they were added.
  std::unordered_map<std::string, ::rtc::scoped_refptr<IAudioFilter>> filters_;
  std::vector<::rtc::scoped_refptr<IAudioFilter>> chain_;
  // Whether chain_ holds a filter; written with it, read without the gate.
  std::atomic<bool> has_filters_{false};
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_FILTER_COMPOSITE_H_
