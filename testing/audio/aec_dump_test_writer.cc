#include "testing/audio/aec_dump_test_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include "media_engine2/qovix/modules/audio_device/aec_dump_events.h"
#include "modules/audio_processing/debug.pb.h"

namespace qovix {
namespace testing {
namespace {

using webrtc::audioproc::Event;
namespace events = webrtc::aec_dump_events;

}  // namespace

std::unique_ptr<AecDumpTestWriter> AecDumpTestWriter::create(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<AecDumpTestWriter>(new AecDumpTestWriter(file));
}

AecDumpTestWriter::AecDumpTestWriter(FILE* file) : file_(file), capture_(new Event()) {}

AecDumpTestWriter::~AecDumpTestWriter() { fclose(file_); }

void AecDumpTestWriter::write(const Event& event) {
  const std::string bytes = event.SerializeAsString();
  const std::string prefix = events::LengthPrefix(static_cast<uint32_t>(bytes.size()));
  std::lock_guard<std::mutex> lock(mutex_);
  fwrite(prefix.data(), 1, prefix.size(), file_);
  fwrite(bytes.data(), 1, bytes.size(), file_);
  fflush(file_);
}

void AecDumpTestWriter::WriteInitEvent(const webrtc::ProcessingFormats& formats, int64_t time_ms) {
  Event event;
  event.set_type(Event::INIT);
  events::FillInit(formats, time_ms, event.mutable_init());
  write(event);
}

void AecDumpTestWriter::AddCaptureInput(const float* const* data, size_t num_channels,
                                        size_t num_frames) {
  events::AddPlanes(data, num_channels, num_frames,
                    capture_->mutable_stream()->mutable_input_channel_float32());
}

void AecDumpTestWriter::AddCaptureOutput(const float* const* data, size_t num_channels,
                                         size_t num_frames) {
  events::AddPlanes(data, num_channels, num_frames,
                    capture_->mutable_stream()->mutable_output_channel_float32());
}

void AecDumpTestWriter::AddCaptureInput(const webrtc::AudioFrame& frame) {
  capture_->mutable_stream()->set_input_pcm16(events::InterleavedPcm(frame));
}

void AecDumpTestWriter::AddCaptureOutput(const webrtc::AudioFrame& frame) {
  capture_->mutable_stream()->set_output_pcm16(events::InterleavedPcm(frame));
}

void AecDumpTestWriter::AddProcessingState(int delay_ms, int drift_samples, int analog_level,
                                           bool key_pressed) {
  events::SetProcessingState(delay_ms, drift_samples, analog_level, key_pressed,
                             capture_->mutable_stream());
}

void AecDumpTestWriter::WriteCaptureEvent() {
  capture_->set_type(Event::STREAM);
  write(*capture_);
  capture_.reset(new Event());
}

void AecDumpTestWriter::WriteRenderEvent(const webrtc::AudioFrame& frame) {
  Event event;
  event.set_type(Event::REVERSE_STREAM);
  event.mutable_reverse_stream()->set_interleaved_pcm16(events::InterleavedPcm(frame));
  write(event);
}

void AecDumpTestWriter::WriteRenderEvent(const float* const* data, size_t num_channels,
                                         size_t num_frames) {
  Event event;
  event.set_type(Event::REVERSE_STREAM);
  events::AddPlanes(data, num_channels, num_frames,
                    event.mutable_reverse_stream()->mutable_channel_float32());
  write(event);
}

void AecDumpTestWriter::WriteConfigEvent(const webrtc::ApmDumpConfig& c) {
  Event event;
  event.set_type(Event::CONFIG);
  events::FillConfig(c, event.mutable_config());
  write(event);
}

bool AecDumpTestWriter::readRecords(const std::string& path, std::vector<std::string>* records) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bool ok = true;
  unsigned char prefix[4];
  while (true) {
    const size_t got = fread(prefix, 1, sizeof(prefix), file);
    if (got == 0) break;
    if (got != sizeof(prefix)) {
      ok = false;
      break;
    }
    const uint32_t size =
        prefix[0] | prefix[1] << 8 | prefix[2] << 16 | static_cast<uint32_t>(prefix[3]) << 24;
    std::string record(size, '\0');
    if (fread(&record[0], 1, size, file) != size) {
      ok = false;
      break;
    }
    records->push_back(std::move(record));
  }
  fclose(file);
  return ok;
}

}  // namespace testing
}  // namespace qovix
