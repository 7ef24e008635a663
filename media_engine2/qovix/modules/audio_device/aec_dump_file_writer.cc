#include "media_engine2/qovix/modules/audio_device/aec_dump_file_writer.h"

#include "media_engine2/qovix/modules/audio_device/aec_dump_events.h"
#include "media_engine2/qovix/modules/audio_device/dump_file_writer.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "modules/audio_processing/debug.pb.h"

namespace webrtc {

struct AecDumpFileWriter::Shared {
  std::unique_ptr<DumpFileWriter> file;
  // Touched on the task queue only.
  int64_t bytes_left = -1;
  std::atomic<int> queued{0};
  std::atomic<uint64_t> dropped{0};

  void WriteRecord(const audioproc::Event& event) {
    if (!file->IsOpen()) return;
    const std::string bytes = event.SerializeAsString();
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    if (bytes_left >= 0) {
      if (bytes_left < static_cast<int64_t>(size) + 4) {
        file->Close();
        return;
      }
      bytes_left -= static_cast<int64_t>(size) + 4;
    }
    const std::string prefix = aec_dump_events::LengthPrefix(size);
    file->Write(prefix.data(), prefix.size());
    file->Write(bytes.data(), bytes.size());
  }
};

namespace {

using audioproc::Event;
namespace events = aec_dump_events;

std::unique_ptr<Event> NewEvent(Event::Type type) {
  auto event = std::make_unique<Event>();
  event->set_type(type);
  return event;
}

}  // namespace

std::unique_ptr<AecDumpFileWriter> AecDumpFileWriter::Create(const std::string& file_name,
                                                             int64_t max_size_bytes,
                                                             rtc::TaskQueue* task_queue) {
  if (task_queue == nullptr) return nullptr;
  auto shared = std::make_shared<Shared>();
  shared->file = DumpFileWriter::Create();
  if (!shared->file->Open(file_name, false)) return nullptr;
  shared->bytes_left = max_size_bytes;
  return std::unique_ptr<AecDumpFileWriter>(new AecDumpFileWriter(std::move(shared), task_queue));
}

AecDumpFileWriter::AecDumpFileWriter(std::shared_ptr<Shared> shared, rtc::TaskQueue* task_queue)
    : shared_(std::move(shared)),
      task_queue_(task_queue),
      capture_event_(NewEvent(Event::STREAM)) {}

AecDumpFileWriter::~AecDumpFileWriter() {
  if (!task_queue_->IsCurrentThread()) {
    // The event is shared with the task: a flush that outlasts the wait
    // still signals a live event.
    auto flushed = std::make_shared<rtc::Event>(false, false);
    task_queue_->Post([flushed] { flushed->Set(); });
    flushed->Wait(kFlushWaitMs);
  }
  // Later tasks hold the shared state; the file closes with the last of them.
}

uint64_t AecDumpFileWriter::DroppedEvents() const { return shared_->dropped; }

void AecDumpFileWriter::Post(std::unique_ptr<Event> event) {
  if (shared_->queued.fetch_add(1) >= kMaxQueuedEvents) {
    shared_->queued.fetch_sub(1);
    shared_->dropped.fetch_add(1);
    return;
  }
  std::shared_ptr<Shared> shared = shared_;
  std::shared_ptr<Event> task_event(std::move(event));
  task_queue_->Post([shared, task_event] {
    shared->WriteRecord(*task_event);
    shared->queued.fetch_sub(1);
  });
}

void AecDumpFileWriter::WriteInitEvent(const ProcessingFormats& formats, int64_t time_ms) {
  std::unique_ptr<Event> event = NewEvent(Event::INIT);
  events::FillInit(formats, time_ms, event->mutable_init());
  Post(std::move(event));
}

void AecDumpFileWriter::AddCaptureInput(const float* const* data, size_t num_channels,
                                        size_t num_frames) {
  events::AddPlanes(data, num_channels, num_frames,
                    capture_event_->mutable_stream()->mutable_input_channel_float32());
}

void AecDumpFileWriter::AddCaptureOutput(const float* const* data, size_t num_channels,
                                         size_t num_frames) {
  events::AddPlanes(data, num_channels, num_frames,
                    capture_event_->mutable_stream()->mutable_output_channel_float32());
}

void AecDumpFileWriter::AddCaptureInput(const AudioFrame& frame) {
  capture_event_->mutable_stream()->set_input_pcm16(events::InterleavedPcm(frame));
}

void AecDumpFileWriter::AddCaptureOutput(const AudioFrame& frame) {
  capture_event_->mutable_stream()->set_output_pcm16(events::InterleavedPcm(frame));
}

void AecDumpFileWriter::AddProcessingState(int delay_ms, int drift_samples, int analog_level,
                                           bool key_pressed) {
  events::SetProcessingState(delay_ms, drift_samples, analog_level, key_pressed,
                             capture_event_->mutable_stream());
}

void AecDumpFileWriter::WriteCaptureEvent() {
  Post(std::move(capture_event_));
  capture_event_ = NewEvent(Event::STREAM);
}

void AecDumpFileWriter::WriteRenderEvent(const AudioFrame& frame) {
  std::unique_ptr<Event> event = NewEvent(Event::REVERSE_STREAM);
  event->mutable_reverse_stream()->set_interleaved_pcm16(events::InterleavedPcm(frame));
  Post(std::move(event));
}

void AecDumpFileWriter::WriteRenderEvent(const float* const* data, size_t num_channels,
                                         size_t num_frames) {
  std::unique_ptr<Event> event = NewEvent(Event::REVERSE_STREAM);
  events::AddPlanes(data, num_channels, num_frames,
                    event->mutable_reverse_stream()->mutable_channel_float32());
  Post(std::move(event));
}

void AecDumpFileWriter::WriteConfigEvent(const ApmDumpConfig& c) {
  std::unique_ptr<Event> event = NewEvent(Event::CONFIG);
  events::FillConfig(c, event->mutable_config());
  Post(std::move(event));
}

}  // namespace webrtc
