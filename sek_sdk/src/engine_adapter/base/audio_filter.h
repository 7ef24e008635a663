#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_FILTER_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_FILTER_H_

// The application's audio filter of a local audio track and the 10 ms PCM
// frame it works on.

#include <cstddef>
#include <cstdint>

#include "media_engine2/webrtc/rtc_base/ref_count.h"

namespace qovix {
namespace rtc {

// Interleaved 16-bit samples: samplesPerChannel x numChannels of them.
struct AudioPcmFrame {
  static constexpr size_t kMaxDataSizeSamples = 3840;

  uint32_t captureTimestamp = 0;
  uint32_t samplesPerChannel = 0;
  int32_t sampleRateHz = 0;
  uint32_t numChannels = 0;
  uint32_t bytesPerSample = 0;
  int16_t data[kMaxDataSizeSamples] = {};
};

// Reference counted (AddRef, Release answering 0 when it dropped the last
// reference); held as ::rtc::scoped_refptr.
class IAudioFilter : public ::rtc::RefCountInterface {
 public:
  virtual bool hasOneRef() const = 0;
  // Writes the filtered `input` into `output`; false when it did not.
  virtual bool adaptAudioFrame(const AudioPcmFrame& input, AudioPcmFrame& output) = 0;
  virtual void setEnabled(bool enabled) = 0;
  virtual bool isEnabled() const = 0;
  // Filter-specific settings; -1 when the filter has none.
  virtual int setProperty(const char* key, const void* value, int size) = 0;
  virtual int getProperty(const char* key, void* value, int size) const = 0;
  virtual const char* getName() const = 0;

 protected:
  ~IAudioFilter() override = default;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_FILTER_H_
