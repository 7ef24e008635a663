#include "media_engine2/qovix/modules/audio_device/aec_dump_file_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_device/dump_file_writer.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "modules/audio_processing/debug.pb.h"
#include "testing/audio/aec_dump_test_writer.h"
#include "testing/protoc/protoc_cli.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace webrtc {
namespace {

using qovix::testing::ScopedTempDir;

TEST(DumpFileWriterTest, PathLengthLimitAndSecondOpen) {
  ScopedTempDir dir;
  std::unique_ptr<DumpFileWriter> writer = DumpFileWriter::Create();
  std::string path = dir.file("");
  // 1023 characters: attempted (the folder does not exist, so it fails).
  std::string long_path = path + std::string(1023 - path.size() - 2, 'a') + "/b";
  ASSERT_EQ(long_path.size(), 1023u);
  EXPECT_FALSE(writer->Open(long_path, false));
  EXPECT_FALSE(writer->Open(long_path + "c", false));  // 1024: refused outright
  ASSERT_TRUE(writer->Open(dir.file("dump"), false));
  EXPECT_FALSE(writer->Open(dir.file("other"), false));
  EXPECT_FALSE(writer->Write(nullptr, 1));
  writer->Close();
  struct stat info;
  ASSERT_EQ(stat(dir.file("dump").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(access(dir.file("other").c_str(), F_OK), -1);
}

TEST(DumpFileWriterTest, SymbolicLinksAreNotFollowed) {
  ScopedTempDir dir;
  ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
  std::unique_ptr<DumpFileWriter> writer = DumpFileWriter::Create();
  EXPECT_FALSE(writer->Open(dir.file("link"), false));
  EXPECT_EQ(access(dir.file("target").c_str(), F_OK), -1);
}

TEST(DumpFileWriterTest, SizeLimit) {
  ScopedTempDir dir;
  std::unique_ptr<DumpFileWriter> writer = DumpFileWriter::Create();
  EXPECT_FALSE(writer->Write("x", 1));  // nothing open
  ASSERT_TRUE(writer->Open(dir.file("dump"), false));
  writer->SetMaxFileSize(1000);
  std::vector<char> bytes(990, 'a');
  EXPECT_TRUE(writer->Write(bytes.data(), 990));
  EXPECT_FALSE(writer->Write(bytes.data(), 20));
  EXPECT_TRUE(writer->Write(bytes.data(), 10));
  EXPECT_EQ(writer->BytesWritten(), 1000u);
}

class AecDumpFileWriterTest : public ::testing::Test {
 protected:
  std::vector<std::string> Records() {
    std::vector<std::string> records;
    EXPECT_TRUE(qovix::testing::AecDumpTestWriter::readRecords(path_, &records));
    return records;
  }
  // Waits until every task posted so far has run.
  void Flush() {
    rtc::Event done(false, false);
    queue_.Post([&done] { done.Set(); });
    ASSERT_TRUE(done.Wait(5000));
  }

  ScopedTempDir dir_;
  std::string path_ = dir_.file("aec.dump");
  rtc::TaskQueue queue_{"AecDumpTest"};
};

TEST_F(AecDumpFileWriterTest, EventsAreWrittenInOrderAndDecodeWithProtoc) {
  auto writer = AecDumpFileWriter::Create(path_, -1, &queue_);
  ASSERT_NE(writer, nullptr);
  ApmDumpConfig config;
  config.noise_suppression_level = 2;
  config.pre_amplifier_gain = 1.5f;
  config.experiments = "x";
  writer->WriteConfigEvent(config);
  ProcessingFormats formats;
  formats.input_stream() = StreamConfig(16000, 1);
  formats.output_stream() = StreamConfig(32000, 2);
  formats.reverse_input_stream() = StreamConfig(48000, 2);
  formats.reverse_output_stream() = StreamConfig(8000, 1);
  writer->WriteInitEvent(formats, 1234);
  AudioFrame frame;
  std::vector<int16_t> pcm(160, 3);
  frame.Fill(0, pcm.data(), 160, 16000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 1);
  writer->AddCaptureInput(frame);
  writer->AddCaptureOutput(frame);
  std::vector<float> plane(160, 0.5f);
  const float* planes[] = {plane.data()};
  writer->AddCaptureInput(planes, 1, 160);
  writer->AddProcessingState(25, -3, 100, true);
  writer->WriteCaptureEvent();
  writer->WriteRenderEvent(frame);
  writer->WriteRenderEvent(planes, 1, 160);
  writer.reset();  // flushes

  std::vector<std::string> records = Records();
  ASSERT_EQ(records.size(), 5u);
  std::vector<qovix::testing::ProtocCli::Decoding> decodings;
  for (const std::string& record : records) decodings.push_back({"webrtc.audioproc.Event", record});
  qovix::testing::ProtocCli protoc(
      QOVIX_SOURCE_ROOT "/media_engine2/qovix/modules/audio_processing/debug_dump", "debug.proto");
  std::vector<qovix::testing::ProtocRun> runs = protoc.decodeAll(decodings);
  ASSERT_EQ(runs.size(), 5u);
  for (const auto& run : runs) EXPECT_TRUE(run.ok) << run.error;
  EXPECT_NE(runs[0].output.find("noise_suppression_level: 2"), std::string::npos);
  EXPECT_NE(runs[0].output.find("pre_amplifier_gain: 1.5"), std::string::npos);
  EXPECT_NE(runs[0].output.find("experiments: \"x\""), std::string::npos);
  EXPECT_NE(runs[1].output.find("render_output_sample_rate_hz: 8000"), std::string::npos);
  EXPECT_NE(runs[1].output.find("time_ms: 1234"), std::string::npos);
  EXPECT_EQ(runs[1].output.find("reserved_sample_rate"), std::string::npos);
  EXPECT_NE(runs[2].output.find("type: STREAM"), std::string::npos);
  EXPECT_NE(runs[2].output.find("drift_samples: -3"), std::string::npos);
  EXPECT_NE(runs[2].output.find("key_pressed: true"), std::string::npos);
  EXPECT_NE(runs[3].output.find("interleaved_pcm16"), std::string::npos);
  EXPECT_NE(runs[4].output.find("channel_float32"), std::string::npos);
  audioproc::Event stream;
  ASSERT_TRUE(stream.ParseFromString(records[2]));
  EXPECT_EQ(stream.stream().input_pcm16().size(), 320u);
  EXPECT_EQ(stream.stream().input_channel_float32(0).size(), 640u);
}

TEST_F(AecDumpFileWriterTest, BudgetClosesTheFileBeforeARecordThatDoesNotFit) {
  AudioFrame frame;
  std::vector<int16_t> pcm(44, 1);
  frame.Fill(0, pcm.data(), 44, 16000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 1);
  audioproc::Event probe;
  probe.set_type(audioproc::Event::REVERSE_STREAM);
  probe.mutable_reverse_stream()->set_interleaved_pcm16(std::string(88, '\1'));
  const int64_t record = static_cast<int64_t>(probe.ByteSizeLong()) + 4;

  struct Case {
    int64_t budget;
    size_t records;
  };
  for (const Case& c :
       {Case{record - 1, 0}, Case{record, 1}, Case{2 * record + 3, 2}, Case{-1, 3}}) {
    SCOPED_TRACE(c.budget);
    auto writer = AecDumpFileWriter::Create(path_, c.budget, &queue_);
    ASSERT_NE(writer, nullptr);
    for (int i = 0; i < 3; ++i) writer->WriteRenderEvent(frame);
    writer.reset();
    EXPECT_EQ(Records().size(), c.records);
  }
}

TEST_F(AecDumpFileWriterTest, AFileThatCannotBeCreatedGivesNoWriter) {
  EXPECT_EQ(AecDumpFileWriter::Create(dir_.file("missing/aec.dump"), -1, &queue_), nullptr);
  EXPECT_EQ(AecDumpFileWriter::Create(std::string(1024, 'a'), -1, &queue_), nullptr);
}

TEST_F(AecDumpFileWriterTest, AFullQueueDropsAndCountsEvents) {
  auto writer = AecDumpFileWriter::Create(path_, -1, &queue_);
  ASSERT_NE(writer, nullptr);
  // Hold the queue so that nothing is written while the events pile up.
  rtc::Event release(false, false);
  queue_.Post([&release] { release.Wait(-1); });
  AudioFrame frame;
  const int total = AecDumpFileWriter::kMaxQueuedEvents + 25;
  for (int i = 0; i < total; ++i) writer->WriteRenderEvent(frame);
  EXPECT_EQ(writer->DroppedEvents(), 25u);
  release.Set();
  Flush();
  writer.reset();
  EXPECT_EQ(Records().size(), static_cast<size_t>(AecDumpFileWriter::kMaxQueuedEvents));
}

}  // namespace
}  // namespace webrtc
