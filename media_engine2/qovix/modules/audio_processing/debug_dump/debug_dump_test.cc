#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/debug.pb.h"
#include "testing/audio/aec_dump_test_writer.h"
#include "testing/protoc/protoc_cli.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace webrtc {
namespace audioproc {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes.push_back(static_cast<char>(v));
  return bytes;
}

TEST(DebugDumpTest, FieldEncodings) {
  Stream stream;
  stream.set_drift_samples(-1);
  EXPECT_EQ(stream.SerializeAsString(), Bytes({0x20, 0x01}));
  stream.Clear();
  stream.set_delay_ms(-1);
  EXPECT_EQ(stream.SerializeAsString(),
            Bytes({0x18, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}));

  Config config;
  config.set_pre_amplifier_gain(1.0f);
  EXPECT_EQ(config.SerializeAsString(), Bytes({0xa5, 0x01, 0x00, 0x00, 0x80, 0x3f}));
  config.Clear();
  config.set_experiments("");
  EXPECT_EQ(config.SerializeAsString(), Bytes({0x8a, 0x01, 0x00}));

  EXPECT_EQ(Event().GetTypeName(), "webrtc.audioproc.Event");
  EXPECT_EQ(Init().GetTypeName(), "webrtc.audioproc.Init");
  EXPECT_FALSE(Event().IsInitialized());
}

TEST(DebugDumpTest, UnknownEventTypeIsKeptAmongUnknownFields) {
  const std::string bytes = Bytes({0x08, 0x07, 0x2a, 0x02, 0x70, 0x01});  // type 7, config{14: 1}
  Event event;
  ASSERT_TRUE(event.ParsePartialFromString(bytes));
  EXPECT_FALSE(event.has_type());
  EXPECT_FALSE(event.IsInitialized());
  EXPECT_TRUE(event.config().noise_suppression_enabled());
  // Known fields first, then the unknown ones unchanged.
  EXPECT_EQ(event.SerializePartialAsString(), Bytes({0x2a, 0x02, 0x70, 0x01, 0x08, 0x07}));
}

TEST(DebugDumpTest, ApmDumpThroughTheTestWriterDecodesWithProtoc) {
  qovix::testing::ScopedTempDir dir;
  const std::string path = dir.file("aec_dump.pb");
  AudioProcessing* apm = ApmBuilder().Create();
  apm->AddRef();
  {
    std::unique_ptr<qovix::testing::AecDumpTestWriter> writer =
        qovix::testing::AecDumpTestWriter::create(path);
    ASSERT_NE(writer, nullptr);
    apm->AttachAecDump(std::move(writer));
  }
  AudioFrame frame;
  frame.sample_rate_hz_ = 16000;
  frame.num_channels_ = 1;
  frame.samples_per_channel_ = 160;
  for (size_t i = 0; i < 160; ++i) frame.WritableSamples()[i] = static_cast<int16_t>(i * 7);
  apm->SetStreamDelayMs(25);
  ASSERT_EQ(apm->ProcessStream(&frame), 0);
  ASSERT_EQ(apm->ProcessReverseStream(&frame), 0);
  std::vector<float> plane(160, 0.25f);
  const float* in[] = {plane.data()};
  float* out[] = {plane.data()};
  ASSERT_EQ(apm->ProcessStream(in, StreamConfig(16000, 1), StreamConfig(16000, 1), out), 0);
  apm->DetachAecDump();
  apm->Release();

  std::vector<std::string> records;
  ASSERT_TRUE(qovix::testing::AecDumpTestWriter::readRecords(path, &records));
  ASSERT_EQ(records.size(), 5u);  // config, init, stream, reverse stream, stream

  Event stream;
  ASSERT_TRUE(stream.ParseFromString(records[2]));
  EXPECT_EQ(stream.type(), Event::STREAM);
  EXPECT_EQ(stream.stream().input_pcm16().size(), 320u);
  EXPECT_EQ(stream.stream().output_pcm16().size(), 320u);
  EXPECT_EQ(std::memcmp(stream.stream().input_pcm16().data(), frame.ReadSamples(), 320), 0);

  std::vector<qovix::testing::ProtocCli::Decoding> decodings;
  for (const std::string& record : records) decodings.push_back({"webrtc.audioproc.Event", record});
  qovix::testing::ProtocCli protoc(
      QOVIX_SOURCE_ROOT "/media_engine2/qovix/modules/audio_processing/debug_dump", "debug.proto");
  const std::vector<qovix::testing::ProtocRun> runs = protoc.decodeAll(decodings);
  ASSERT_EQ(runs.size(), records.size());
  for (const auto& run : runs) EXPECT_TRUE(run.ok) << run.error;
  EXPECT_NE(runs[0].output.find("type: CONFIG"), std::string::npos);
  EXPECT_NE(runs[0].output.find("experiments: \"\""), std::string::npos);
  EXPECT_NE(runs[0].output.find("gain_control_manager_enabled: true"), std::string::npos);
  EXPECT_NE(runs[1].output.find("type: INIT"), std::string::npos);
  EXPECT_NE(runs[1].output.find("input_sample_rate_hz: 16000"), std::string::npos);
  EXPECT_EQ(runs[1].output.find("reserved_sample_rate"), std::string::npos);
  EXPECT_NE(runs[2].output.find("delay_ms: 25"), std::string::npos);
  EXPECT_NE(runs[3].output.find("type: REVERSE_STREAM"), std::string::npos);
  EXPECT_NE(runs[3].output.find("interleaved_pcm16"), std::string::npos);
  EXPECT_NE(runs[4].output.find("input_channel_float32"), std::string::npos);
  EXPECT_NE(runs[4].output.find("output_channel_float32"), std::string::npos);
}

}  // namespace
}  // namespace audioproc
}  // namespace webrtc
