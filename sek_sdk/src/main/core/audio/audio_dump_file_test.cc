#include "sek_sdk/src/main/core/audio/audio_dump_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace rtc {
namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t le32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

uint16_t le16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                               (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

int runCommand(const std::string& command, std::string* output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[256];
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) output->append(buffer);
  return pclose(pipe);
}

std::shared_ptr<::rtc::TaskQueue> dumpQueue() {
  return std::make_shared<::rtc::TaskQueue>(AudioDumpFile::kQueueName, ::rtc::TaskQueue::kLow);
}

class AudioDumpFileTest : public ::testing::Test {
 protected:
  std::string pathOf(const std::string& name) const { return dir_.path() + "/" + name; }
  testing::ScopedTempDir dir_{"audio_dump"};
  std::shared_ptr<::rtc::TaskQueue> queue_ = dumpQueue();
};

// Names and places where no dump may be created; an existing file stays as
// it was.
TEST_F(AudioDumpFileTest, RefusesExistingLinksAndEscapingNames) {
  {
    std::ofstream existing(pathOf("taken.pcm"));
    existing << "keep";
  }
  ASSERT_EQ(symlink(pathOf("target.pcm").c_str(), pathOf("link.pcm").c_str()), 0);
  struct Case {
    const char* name;
  } cases[] = {{"taken.pcm"}, {"link.pcm"}, {"../x"}, {"sub/x"}, {".."}, {""}, {"a..b"}};
  for (const Case& c : cases) {
    EXPECT_EQ(AudioDumpFile::create(dir_.path(), c.name, 100, queue_), nullptr) << c.name;
  }
  EXPECT_EQ(readAll(pathOf("taken.pcm")), "keep");
  struct stat info {};
  EXPECT_NE(lstat(pathOf("target.pcm").c_str(), &info), 0) << "nothing created behind the link";
  EXPECT_EQ(AudioDumpFile::create("", "x.pcm", 100, queue_), nullptr);
  EXPECT_EQ(AudioDumpFile::create(dir_.path(), "x.pcm", 100, nullptr), nullptr);
  std::string long_name(1100, 'a');
  EXPECT_EQ(AudioDumpFile::create(dir_.path(), long_name, 100, queue_), nullptr);
}

TEST_F(AudioDumpFileTest, NewFileIsPrivate) {
  auto dump = AudioDumpFile::create(dir_.path(), "mode.pcm", 100, queue_);
  ASSERT_NE(dump, nullptr);
  struct stat info {};
  ASSERT_EQ(stat(pathOf("mode.pcm").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Each buffer costs its size plus 4: with 100 bytes two 40-byte buffers fit
// and the third closes the file.
TEST_F(AudioDumpFileTest, BudgetChargesEachBufferAndClosesWhenUsedUp) {
  struct Case {
    int64_t budget;
    int writes;
    size_t expected_bytes;
  } cases[] = {{100, 3, 80}, {88, 3, 80}, {87, 3, 40}, {43, 2, 0}, {0, 3, 120}, {-5, 3, 120}};
  int index = 0;
  for (const Case& c : cases) {
    std::string name = "budget" + std::to_string(index++) + ".raw";
    {
      auto dump = AudioDumpFile::create(dir_.path(), name, c.budget, queue_);
      ASSERT_NE(dump, nullptr);
      std::vector<uint8_t> block(40, 0x5a);
      for (int i = 0; i < c.writes; ++i) dump->write(block.data(), block.size());
    }
    EXPECT_EQ(readAll(pathOf(name)).size(), c.expected_bytes) << "budget " << c.budget;
  }
}

TEST_F(AudioDumpFileTest, BudgetBeyond32BitsIsKept) {
  // The low half of this budget is 16: a cut would close after nothing.
  const int64_t budget = (int64_t{1} << 32) + 16;
  {
    auto dump = AudioDumpFile::create(dir_.path(), "big.raw", budget, queue_);
    ASSERT_NE(dump, nullptr);
    std::vector<uint8_t> block(64, 1);
    dump->write(block.data(), block.size());
  }
  EXPECT_EQ(readAll(pathOf("big.raw")).size(), 64u);
}

TEST_F(AudioDumpFileTest, RawDumpHoldsOnlyTheWrittenBytes) {
  {
    auto observer = dumpObserverOf(AudioDumpFile::create(dir_.path(), "enc.raw", 0, queue_));
    ASSERT_NE(observer, nullptr);
    const uint8_t first[] = {1, 2, 3};
    const uint8_t second[] = {4, 5};
    observer->onPayload(first, sizeof(first));
    observer->onPayload(second, sizeof(second));
    observer->onPayload(nullptr, 0);
  }
  EXPECT_EQ(readAll(pathOf("enc.raw")), std::string("\x01\x02\x03\x04\x05", 5));
}

// A PCM dump starts with the WAV header; with no samples its sizes stay
// those of an empty file.
TEST_F(AudioDumpFileTest, PcmDumpStartsWithTheWavHeader) {
  {
    auto dump = AudioDumpFile::create(dir_.path(), "empty.wav", 0, queue_);
    ASSERT_NE(dump, nullptr);
    dump->start(AudioDumpFormat::pcm16(1, 16000), AudioDumpFormat::pcm16(2, 48000), 0);
  }
  const std::string header = readAll(pathOf("empty.wav"));
  ASSERT_EQ(header.size(), AudioDumpFile::kWavHeaderBytes);
  EXPECT_EQ(header.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(header, 4), 36u);
  EXPECT_EQ(header.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(header, 16), 16u);
  EXPECT_EQ(le16(header, 20), 1u);
  EXPECT_EQ(le16(header, 22), 2u);
  EXPECT_EQ(le32(header, 24), 48000u);
  EXPECT_EQ(le32(header, 28), 192000u);
  EXPECT_EQ(le16(header, 32), 4u);
  EXPECT_EQ(le16(header, 34), 16u);
  EXPECT_EQ(header.substr(36, 4), "data");
  EXPECT_EQ(le32(header, 40), 0u);

  // Kinds other than 16-bit PCM write no header.
  {
    auto dump = AudioDumpFile::create(dir_.path(), "other.raw", 0, queue_);
    ASSERT_NE(dump, nullptr);
    AudioDumpFormat other = AudioDumpFormat::pcm16(2, 48000);
    other.formatCode = 7;
    dump->start(other, other, 0);
  }
  EXPECT_TRUE(readAll(pathOf("other.raw")).empty());
}

// The sizes are filled in at close: ffprobe reads the format and a
// duration matching the bytes.
TEST_F(AudioDumpFileTest, PcmDumpIsAWavFileFfprobeReads) {
  const std::string path = pathOf("play.wav");
  const size_t samples = 4800;  // 50 ms of 48 kHz stereo
  {
    auto dump = AudioDumpFile::create(dir_.path(), "play.wav", 0, queue_);
    ASSERT_NE(dump, nullptr);
    dump->start(AudioDumpFormat::pcm16(1, 16000), AudioDumpFormat::pcm16(2, 48000), 0);
    std::vector<int16_t> pcm(samples);
    for (size_t i = 0; i < samples; ++i) pcm[i] = static_cast<int16_t>(i * 7);
    // In two halves, as a producer would.
    const size_t half = samples / 2;
    dump->write(pcm.data(), half * sizeof(int16_t));
    dump->write(pcm.data() + half, half * sizeof(int16_t));
  }
  std::string bytes = readAll(path);
  ASSERT_EQ(bytes.size(), AudioDumpFile::kWavHeaderBytes + samples * 2);
  EXPECT_EQ(le32(bytes, 4), 36u + samples * 2);
  EXPECT_EQ(le32(bytes, 40), samples * 2);
  EXPECT_EQ(le16(bytes, 44 + 2), 7u);

  std::string output;
  ASSERT_EQ(runCommand("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels "
                       "-show_entries format=duration -of csv=p=0 " +
                           path + " 2>&1",
                       &output),
            0)
      << output;
  EXPECT_NE(output.find("pcm_s16le,48000,2"), std::string::npos) << output;
  EXPECT_NE(output.find("0.050000"), std::string::npos) << output;
}

// Producers never wait: while the queue is held, buffers beyond the
// pending cap are dropped and counted, and what was queued is written.
TEST_F(AudioDumpFileTest, StalledQueueDropsAndCountsBuffers) {
  auto release = std::make_shared<commons::OneShotEvent>();
  auto held = std::make_shared<commons::OneShotEvent>();
  const size_t block_bytes = 1024 * 1024;
  {
    auto dump = AudioDumpFile::create(dir_.path(), "stall.raw", 0, queue_);
    ASSERT_NE(dump, nullptr);
    queue_->Post([release, held] {
      held->set();
      release->wait(-1);
    });
    ASSERT_EQ(held->wait(-1), commons::kWaitOk);
    std::vector<uint8_t> block(block_bytes, 3);
    for (int i = 0; i < 6; ++i) dump->write(block.data(), block.size());
    EXPECT_EQ(dump->droppedBuffers(), 2u);
    release->set();
  }
  EXPECT_EQ(readAll(pathOf("stall.raw")).size(), 4 * block_bytes);
}

TEST_F(AudioDumpFileTest, DestructionOnItsOwnQueueDoesNotHang) {
  auto dump = AudioDumpFile::create(dir_.path(), "self.raw", 0, queue_);
  ASSERT_NE(dump, nullptr);
  const uint8_t byte = 9;
  dump->write(&byte, 1);
  auto done = std::make_shared<commons::OneShotEvent>();
  // The only owner is the task: the dump goes on the queue's own thread.
  queue_->Post([owned = std::move(dump), done]() mutable {
    owned.reset();
    done->set();
  });
  ASSERT_EQ(done->wait(-1), commons::kWaitOk);
  EXPECT_EQ(readAll(pathOf("self.raw")), std::string(1, '\x09'));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
