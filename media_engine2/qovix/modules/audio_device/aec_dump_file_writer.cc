#include "media_engine2/qovix/modules/audio_device/aec_dump_file_writer.h"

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
    const unsigned char prefix[4] = {
        static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
        static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
    file->Write(prefix, sizeof(prefix));
    file->Write(bytes.data(), bytes.size());
  }
};

namespace {

using audioproc::Event;

std::string Interleaved(const AudioFrame& frame) {
  return std::string(reinterpret_cast<const char*>(frame.ReadSamples()),
                     frame.samples_per_channel_ * frame.num_channels_ * sizeof(int16_t));
}

template <typename AddFn>
void AddPlanes(const float* const* data, size_t num_channels, size_t num_frames, AddFn add) {
  for (size_t ch = 0; ch < num_channels; ++ch) {
    add(std::string(reinterpret_cast<const char*>(data[ch]), num_frames * sizeof(float)));
  }
}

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
  audioproc::Init* init = event->mutable_init();
  init->set_input_sample_rate_hz(formats.input_stream().sample_rate_hz());
  init->set_input_channels(static_cast<int32_t>(formats.input_stream().num_channels()));
  init->set_output_channels(static_cast<int32_t>(formats.output_stream().num_channels()));
  init->set_render_input_channels(
      static_cast<int32_t>(formats.reverse_input_stream().num_channels()));
  init->set_render_input_sample_rate_hz(formats.reverse_input_stream().sample_rate_hz());
  init->set_output_sample_rate_hz(formats.output_stream().sample_rate_hz());
  init->set_render_output_sample_rate_hz(formats.reverse_output_stream().sample_rate_hz());
  init->set_render_output_channels(
      static_cast<int32_t>(formats.reverse_output_stream().num_channels()));
  init->set_time_ms(time_ms);
  Post(std::move(event));
}

void AecDumpFileWriter::AddCaptureInput(const float* const* data, size_t num_channels,
                                        size_t num_frames) {
  audioproc::Stream* stream = capture_event_->mutable_stream();
  AddPlanes(data, num_channels, num_frames,
            [stream](std::string bytes) { stream->add_input_channel_float32(std::move(bytes)); });
}

void AecDumpFileWriter::AddCaptureOutput(const float* const* data, size_t num_channels,
                                         size_t num_frames) {
  audioproc::Stream* stream = capture_event_->mutable_stream();
  AddPlanes(data, num_channels, num_frames,
            [stream](std::string bytes) { stream->add_output_channel_float32(std::move(bytes)); });
}

void AecDumpFileWriter::AddCaptureInput(const AudioFrame& frame) {
  capture_event_->mutable_stream()->set_input_pcm16(Interleaved(frame));
}

void AecDumpFileWriter::AddCaptureOutput(const AudioFrame& frame) {
  capture_event_->mutable_stream()->set_output_pcm16(Interleaved(frame));
}

void AecDumpFileWriter::AddProcessingState(int delay_ms, int drift_samples, int analog_level,
                                           bool key_pressed) {
  audioproc::Stream* stream = capture_event_->mutable_stream();
  stream->set_delay_ms(delay_ms);
  stream->set_drift_samples(drift_samples);
  stream->set_analog_level(analog_level);
  stream->set_key_pressed(key_pressed);
}

void AecDumpFileWriter::WriteCaptureEvent() {
  Post(std::move(capture_event_));
  capture_event_ = NewEvent(Event::STREAM);
}

void AecDumpFileWriter::WriteRenderEvent(const AudioFrame& frame) {
  std::unique_ptr<Event> event = NewEvent(Event::REVERSE_STREAM);
  event->mutable_reverse_stream()->set_interleaved_pcm16(Interleaved(frame));
  Post(std::move(event));
}

void AecDumpFileWriter::WriteRenderEvent(const float* const* data, size_t num_channels,
                                         size_t num_frames) {
  std::unique_ptr<Event> event = NewEvent(Event::REVERSE_STREAM);
  audioproc::ReverseStream* reverse = event->mutable_reverse_stream();
  AddPlanes(data, num_channels, num_frames,
            [reverse](std::string bytes) { reverse->add_channel_float32(std::move(bytes)); });
  Post(std::move(event));
}

void AecDumpFileWriter::WriteConfigEvent(const ApmDumpConfig& c) {
  std::unique_ptr<Event> event = NewEvent(Event::CONFIG);
  audioproc::Config* config = event->mutable_config();
  config->set_echo_cancellation_enabled(c.echo_cancellation_enabled);
  config->set_echo_delay_agnostic_enabled(c.echo_delay_agnostic_enabled);
  config->set_echo_drift_compensation_enabled(c.echo_drift_compensation_enabled);
  config->set_echo_extended_filter_enabled(c.echo_extended_filter_enabled);
  config->set_echo_suppression_level(c.echo_suppression_level);
  config->set_mobile_echo_control_enabled(c.mobile_echo_control_enabled);
  config->set_mobile_echo_comfort_noise_enabled(c.mobile_echo_comfort_noise_enabled);
  config->set_mobile_echo_routing_mode(c.mobile_echo_routing_mode);
  config->set_gain_control_enabled(c.gain_control_enabled);
  config->set_gain_control_mode(c.gain_control_mode);
  config->set_gain_control_limiter_enabled(c.gain_control_limiter_enabled);
  config->set_high_pass_filter_enabled(c.high_pass_filter_enabled);
  config->set_noise_suppression_enabled(c.noise_suppression_enabled);
  config->set_noise_suppression_level(c.noise_suppression_level);
  config->set_transient_suppression_enabled(c.transient_suppression_enabled);
  config->set_intelligibility_enabled(c.intelligibility_enabled);
  config->set_gain_control_manager_enabled(c.gain_control_manager_enabled);
  config->set_pre_amplifier_enabled(c.pre_amplifier_enabled);
  config->set_pre_amplifier_gain(c.pre_amplifier_gain);
  config->set_experiments(c.experiments);
  Post(std::move(event));
}

}  // namespace webrtc
