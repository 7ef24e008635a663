#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_DEVICE_AEC_DUMP_EVENTS_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_DEVICE_AEC_DUMP_EVENTS_H_

// How the debug-dump writers fill webrtc.audioproc.Event messages from the
// audio processing module's records and audio, and frame them in a file.

#include <cstddef>
#include <cstdint>
#include <string>

#include "media_engine2/webrtc/modules/audio_processing/include/aec_dump.h"
#include "modules/audio_processing/debug.pb.h"

namespace webrtc {
namespace aec_dump_events {

// The frame's interleaved 16-bit samples (zeros when muted).
std::string InterleavedPcm(const AudioFrame& frame);
// One entry per channel plane, holding the floats' in-memory bytes.
void AddPlanes(const float* const* data, size_t num_channels, size_t num_frames,
               google::protobuf::RepeatedPtrField<std::string>* field);
void FillInit(const ProcessingFormats& formats, int64_t time_ms, audioproc::Init* init);
void FillConfig(const ApmDumpConfig& config, audioproc::Config* message);
void SetProcessingState(int delay_ms, int drift_samples, int analog_level, bool key_pressed,
                        audioproc::Stream* stream);
// The 4-byte little-endian length that precedes each record.
std::string LengthPrefix(uint32_t size);

}  // namespace aec_dump_events
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_DEVICE_AEC_DUMP_EVENTS_H_
