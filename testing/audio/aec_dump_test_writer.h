#ifndef TESTING_AUDIO_AEC_DUMP_TEST_WRITER_H_
#define TESTING_AUDIO_AEC_DUMP_TEST_WRITER_H_

// A debug-dump writer for tests: builds the webrtc.audioproc.Event of each
// call and appends it to a file at once, as a 32-bit little-endian size and
// the serialised Event. Calls may come from the capture and render threads.

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media_engine2/webrtc/modules/audio_processing/include/aec_dump.h"

namespace webrtc {
namespace audioproc {
class Event;
}
}  // namespace webrtc

namespace qovix {
namespace testing {

class AecDumpTestWriter : public webrtc::AecDumpWriter {
 public:
  // Null when the file cannot be created.
  static std::unique_ptr<AecDumpTestWriter> create(const std::string& path);
  ~AecDumpTestWriter() override;

  void WriteInitEvent(const webrtc::ProcessingFormats& formats, int64_t time_ms) override;
  void AddCaptureInput(const float* const* data, size_t num_channels, size_t num_frames) override;
  void AddCaptureOutput(const float* const* data, size_t num_channels, size_t num_frames) override;
  void AddCaptureInput(const webrtc::AudioFrame& frame) override;
  void AddCaptureOutput(const webrtc::AudioFrame& frame) override;
  void AddProcessingState(int delay_ms, int drift_samples, int analog_level,
                          bool key_pressed) override;
  void WriteCaptureEvent() override;
  void WriteRenderEvent(const webrtc::AudioFrame& frame) override;
  void WriteRenderEvent(const float* const* data, size_t num_channels, size_t num_frames) override;
  void WriteConfigEvent(const webrtc::ApmDumpConfig& config) override;

  // The serialised Events of a dump file, or false when a record is cut.
  static bool readRecords(const std::string& path, std::vector<std::string>* records);

 private:
  explicit AecDumpTestWriter(FILE* file);
  void write(const webrtc::audioproc::Event& event);

  std::mutex mutex_;
  FILE* const file_;
  // The capture record being filled (capture thread only).
  std::unique_ptr<webrtc::audioproc::Event> capture_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_AUDIO_AEC_DUMP_TEST_WRITER_H_
