#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_LOGGING_APM_DATA_DUMPER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_LOGGING_APM_DATA_DUMPER_H_

// Debug recorder of the audio processing components: each component that
// dumps its internal signals owns one dumper; one process-wide switch and one
// process-wide directory control them all. While the switch is off nothing is
// opened or written.
//
//   ApmDataDumper::setDumpDirectory("/sdcard/dump");  // then raise the switch
//   ApmDataDumper::setDumpingEnabled(true);
//   dumper.dumpRaw("agc2_vad_probability", p);         // agc2_vad_probability_1-0.dat
//   dumper.dumpRateTaggedWav("af_ns", frame, 160, 16000, 1);  // af_ns_16000hz_1ch.pcm
//
// Files open on their first dump and close when the dumper is destroyed:
// raw ".dat" files hold 4-byte values in native byte order, ".wav" and
// ".pcm" files hold WAV (16-bit samples). Every file stops growing at the
// byte cap; a file that cannot be opened is logged once and its name stays
// off. A ".pcm" name another dumper already writes gets this dumper's
// instance index before the suffix (af_ns_16000hz_1ch_2.pcm).
//
// Thread: the capture and render paths of one module dump through one
// dumper, so its file operations run under its own mutex.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class WavWriter;

class ApmDataDumper {
 public:
  // Directory paths must be shorter than this; so are composed file names.
  static constexpr size_t kOutputDirMaxLength = 1024;
  static constexpr size_t kDefaultMaxFileBytes = size_t{256} << 20;

  explicit ApmDataDumper(int instance_index);
  // Completes and closes the ".pcm" files, then the ".wav" files, then the
  // raw files.
  ~ApmDataDumper();
  ApmDataDumper(const ApmDataDumper&) = delete;
  ApmDataDumper& operator=(const ApmDataDumper&) = delete;

  // Process-wide settings. Store the directory before raising the switch; a
  // path of kOutputDirMaxLength characters or more is refused (false) and
  // the earlier one kept.
  static bool setDumpDirectory(std::string_view output_dir);
  static std::string dumpDirectory();
  static void setDumpingEnabled(bool on);
  static bool dumpingEnabled() { return dumping_enabled_.load(std::memory_order_acquire); }
  // Applies to files opened from now on.
  static void setMaxFileBytes(size_t max_file_bytes);

  // <directory>/<name>_<instance>-<set><suffix>, cut to
  // kOutputDirMaxLength - 1 characters.
  static std::string composeFileName(std::string_view name, int instance_index,
                                     int recording_set_index, std::string_view suffix);

  // Later dumps go to new files (..._<instance>-<set + 1>...); the files of
  // earlier sets stay open.
  void startNewRecordingSet();
  int recordingSetIndex() const;
  int instanceIndex() const { return instance_index_; }

  // Raw dumps: each value as 4 bytes (truth values as 32-bit 0 or 1).
  void dumpRaw(std::string_view name, float value);
  void dumpRaw(std::string_view name, int32_t value);
  void dumpRaw(std::string_view name, bool value);
  void dumpRaw(std::string_view name, const float* values, size_t count);

  // WAV dumps (".wav", per instance and set). A later call with another
  // rate or channel count writes to the file already open under the name.
  void dumpWav(std::string_view name, const float* samples, size_t count, int sample_rate_hz,
               size_t num_channels);
  void dumpWav(std::string_view name, const int16_t* samples, size_t count, int sample_rate_hz,
               size_t num_channels);
  // Rate-tagged WAV dumps (".pcm" named by rate and channels, no instance
  // or set; WAV inside).
  void dumpRateTaggedWav(std::string_view name, const float* samples, size_t count,
                         int sample_rate_hz, size_t num_channels);
  void dumpRateTaggedWav(std::string_view name, const int16_t* samples, size_t count,
                         int sample_rate_hz, size_t num_channels);

 private:
  struct RawFile;

  // Each answers null when the file could not be opened; must run under
  // mutex_.
  RawFile* rawDumpFile(std::string_view name);
  WavWriter* wavDumpWriter(std::string_view name, int sample_rate_hz, size_t num_channels);
  WavWriter* rateTaggedDumpWriter(std::string_view name, int sample_rate_hz, size_t num_channels);
  void writeRaw(std::string_view name, const void* data, size_t bytes);
  template <typename Sample>
  void dumpSamples(bool rate_tagged, std::string_view name, const Sample* samples, size_t count,
                   int sample_rate_hz, size_t num_channels);

  static std::atomic<bool> dumping_enabled_;

  const int instance_index_;
  mutable rtc::Mutex mutex_;
  int recording_set_index_ = 0;
  // Null entries mark names whose file could not be opened.
  std::unordered_map<std::string, std::unique_ptr<RawFile>> raw_files_;
  std::unordered_map<std::string, std::unique_ptr<WavWriter>> wav_files_;
  std::unordered_map<std::string, std::unique_ptr<WavWriter>> pcm_files_;
  // The ".pcm" paths this dumper holds in the process-wide registry.
  std::vector<std::string> registered_pcm_paths_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_LOGGING_APM_DATA_DUMPER_H_
