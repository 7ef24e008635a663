#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_DEVICE_AEC_DUMP_FILE_WRITER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_DEVICE_AEC_DUMP_FILE_WRITER_H_

// The audio processing debug dump ("AEC dump"): each call builds one
// webrtc.audioproc.Event; the events are serialised and written on a task
// queue, each as a 4-byte little-endian length and the message, within a
// byte budget. Once the budget cannot take the next record the file is
// closed and stays closed.
//
// Thread: the capture calls (AddCapture*, AddProcessingState,
// WriteCaptureEvent) from one thread at a time; the others from any thread.
// File access only on the task queue. The writer must not be destroyed on
// that queue.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "media_engine2/webrtc/modules/audio_processing/include/aec_dump.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"

namespace webrtc {

namespace audioproc {
class Event;
}

class DumpFileWriter;

class AecDumpFileWriter : public AecDumpWriter {
 public:
  // Events waiting for the queue beyond this are dropped (and counted).
  static constexpr int kMaxQueuedEvents = 1000;
  // How long destruction waits for the queued events to be written.
  static constexpr int kFlushWaitMs = 2000;

  // Null when the file cannot be created. `max_size_bytes` < 0 is unlimited.
  static std::unique_ptr<AecDumpFileWriter> Create(const std::string& file_name,
                                                   int64_t max_size_bytes,
                                                   rtc::TaskQueue* task_queue);
  ~AecDumpFileWriter() override;
  AecDumpFileWriter(const AecDumpFileWriter&) = delete;
  AecDumpFileWriter& operator=(const AecDumpFileWriter&) = delete;

  void WriteInitEvent(const ProcessingFormats& api_formats, int64_t time_ms) override;
  void AddCaptureInput(const float* const* data, size_t num_channels, size_t num_frames) override;
  void AddCaptureOutput(const float* const* data, size_t num_channels, size_t num_frames) override;
  void AddCaptureInput(const AudioFrame& frame) override;
  void AddCaptureOutput(const AudioFrame& frame) override;
  void AddProcessingState(int delay_ms, int drift_samples, int analog_level,
                          bool key_pressed) override;
  void WriteCaptureEvent() override;
  void WriteRenderEvent(const AudioFrame& frame) override;
  void WriteRenderEvent(const float* const* data, size_t num_channels, size_t num_frames) override;
  void WriteConfigEvent(const ApmDumpConfig& config) override;

  uint64_t DroppedEvents() const;

  // What the queued tasks share with the writer, so that a task that runs
  // after the writer is gone still finds its file.
  struct Shared;

 private:
  AecDumpFileWriter(std::shared_ptr<Shared> shared, rtc::TaskQueue* task_queue);
  void Post(std::unique_ptr<audioproc::Event> event);

  const std::shared_ptr<Shared> shared_;
  rtc::TaskQueue* const task_queue_;
  std::unique_ptr<audioproc::Event> capture_event_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_DEVICE_AEC_DUMP_FILE_WRITER_H_
