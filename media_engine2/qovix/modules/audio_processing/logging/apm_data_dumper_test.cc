#include "media_engine2/qovix/modules/audio_processing/logging/apm_data_dumper.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/audio/audio_peers.h"
#include "testing/peer_process/peer_process.h"
#include "testing/rtc_log/rtc_log_lines.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace webrtc {
namespace {

using qovix::testing::readFileBytes;
std::set<std::string> FilesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The process-wide settings point at a fresh folder with the switch on, and
// are put back afterwards.
class ApmDataDumperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.valid());
    ASSERT_TRUE(ApmDataDumper::setDumpDirectory(dir_.path()));
    ApmDataDumper::setDumpingEnabled(true);
  }
  void TearDown() override {
    ApmDataDumper::setDumpingEnabled(false);
    ApmDataDumper::setDumpDirectory("");
    ApmDataDumper::setMaxFileBytes(ApmDataDumper::kDefaultMaxFileBytes);
  }
  std::string file(const std::string& name) const { return dir_.file(name); }

  qovix::testing::ScopedTempDir dir_{"apm_dump"};
};

TEST_F(ApmDataDumperTest, FileNames) {
  struct Case {
    const char* directory;
    int instance;
    int set;
    const char* suffix;
    const char* expected;
  };
  for (const Case& c : {
           Case{"/data/dump", 1, 0, ".dat", "/data/dump/agc2_vad_probability_1-0.dat"},
           Case{"/data/dump/", 1, 1, ".dat", "/data/dump/agc2_vad_probability_1-1.dat"},
           Case{"", 1, 0, ".dat", "agc2_vad_probability_1-0.dat"},
           Case{"d", -3, 12, ".wav", "d/agc2_vad_probability_-3-12.wav"},
       }) {
    ASSERT_TRUE(ApmDataDumper::setDumpDirectory(c.directory));
    EXPECT_EQ(ApmDataDumper::composeFileName("agc2_vad_probability", c.instance, c.set, c.suffix),
              c.expected);
  }
  // A shorter directory leaves nothing of the longer one.
  ASSERT_TRUE(ApmDataDumper::setDumpDirectory("/data/dump"));
  ASSERT_TRUE(ApmDataDumper::setDumpDirectory("/data/d"));
  EXPECT_EQ(ApmDataDumper::dumpDirectory(), "/data/d");
  EXPECT_EQ(ApmDataDumper::composeFileName("x", 2, 0, ".dat"), "/data/d/x_2-0.dat");

  // Names are cut to 1023 characters.
  const std::string long_dir(1000, 'a');
  ASSERT_TRUE(ApmDataDumper::setDumpDirectory(long_dir));
  EXPECT_EQ(ApmDataDumper::composeFileName(std::string(100, 'n'), 1, 0, ".dat").size(), 1023u);
}

TEST_F(ApmDataDumperTest, OverlongDirectoryIsRefused) {
  qovix::testing::RtcLogLines log(rtc::LS_ERROR);
  EXPECT_FALSE(ApmDataDumper::setDumpDirectory(std::string(1024, 'a')));
  EXPECT_TRUE(log.contains("Dump directory of 1024 characters refused"));
  EXPECT_EQ(ApmDataDumper::dumpDirectory(), dir_.path());
  EXPECT_TRUE(ApmDataDumper::setDumpDirectory(std::string(1023, 'a')));
}

TEST_F(ApmDataDumperTest, NothingIsCreatedWhileSwitchedOff) {
  ApmDataDumper::setDumpingEnabled(false);
  {
    ApmDataDumper dumper(1);
    const float values[3] = {1, 2, 3};
    const int16_t samples[160] = {};
    dumper.dumpRaw("x", 1.0f);
    dumper.dumpRaw("x", values, 3);
    dumper.dumpWav("w", samples, 160, 16000, 1);
    dumper.dumpRateTaggedWav("p", samples, 160, 16000, 1);
  }
  EXPECT_TRUE(FilesIn(dir_.path()).empty());
}

// Raw files: 4-byte values appended to one file per name and set; a new set
// opens new files while the old ones stay open until destruction.
TEST_F(ApmDataDumperTest, RawFilesPerInstanceAndSet) {
  {
    ApmDataDumper first(1);
    ApmDataDumper second(2);
    EXPECT_EQ(first.instanceIndex(), 1);
    first.dumpRaw("x", 0.5f);
    const float block[65] = {7.0f};
    first.dumpRaw("x", block, 65);
    second.dumpRaw("x", int32_t{-2});
    second.dumpRaw("x", true);
    EXPECT_EQ(first.recordingSetIndex(), 0);
    first.startNewRecordingSet();
    EXPECT_EQ(first.recordingSetIndex(), 1);
    first.dumpRaw("x", 16000);
    first.dumpRaw("x", 2.0f);
  }
  EXPECT_EQ(FilesIn(dir_.path()), (std::set<std::string>{"x_1-0.dat", "x_1-1.dat", "x_2-0.dat"}));

  const std::vector<uint8_t> set0 = readFileBytes(file("x_1-0.dat"));
  ASSERT_EQ(set0.size(), 4u * 66);
  float f;
  std::memcpy(&f, &set0[0], 4);
  EXPECT_EQ(f, 0.5f);
  std::memcpy(&f, &set0[4], 4);
  EXPECT_EQ(f, 7.0f);

  const std::vector<uint8_t> second = readFileBytes(file("x_2-0.dat"));
  ASSERT_EQ(second.size(), 8u);
  int32_t v[2];
  std::memcpy(v, second.data(), 8);
  EXPECT_EQ(v[0], -2);
  EXPECT_EQ(v[1], 1);

  const std::vector<uint8_t> set1 = readFileBytes(file("x_1-1.dat"));
  ASSERT_EQ(set1.size(), 8u);
  std::memcpy(v, set1.data(), 4);
  EXPECT_EQ(v[0], 16000);

  struct stat info;
  ASSERT_EQ(stat(file("x_1-0.dat").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// WAV and rate-tagged files are complete WAV files once the dumper is gone:
// soxi reads rate, channels and length. A second request with another rate
// keeps writing to the file already open.
TEST_F(ApmDataDumperTest, WavFilesReadBySoxi) {
  {
    ApmDataDumper dumper(3);
    std::vector<float> frame(960, 1000.0f);
    std::vector<int16_t> frame16(320, -5);
    for (int i = 0; i < 10; ++i) {
      dumper.dumpWav("aec_nearin", frame.data(), 160, 16000, 1);
      dumper.dumpWav("aec_nearin", frame.data(), 160, 48000, 2);  // same file
      dumper.dumpRateTaggedWav("near_in", frame.data(), 960, 48000, 2);
      dumper.dumpRateTaggedWav("af_ns", frame16.data(), 160, 16000, 1);
    }
  }
  EXPECT_EQ(FilesIn(dir_.path()),
            (std::set<std::string>{"aec_nearin_3-0.wav", "near_in_48000hz_2ch.pcm",
                                   "af_ns_16000hz_1ch.pcm"}));
  struct Expect {
    const char* name;
    const char* rate;
    const char* channels;
    const char* frames;
  };
  for (const Expect& e : {Expect{"aec_nearin_3-0.wav", "16000", "1", "3200"},
                          Expect{"near_in_48000hz_2ch.pcm", "48000", "2", "4800"},
                          Expect{"af_ns_16000hz_1ch.pcm", "16000", "1", "1600"}}) {
    for (const auto& [option, value] :
         {std::pair{"-r", e.rate}, std::pair{"-c", e.channels}, std::pair{"-s", e.frames}}) {
      // soxi goes by the RIFF header, whatever the suffix.
      const qovix::testing::PeerRun run =
          qovix::testing::runPeer({"soxi", option, file(e.name)}, std::chrono::seconds(30));
      ASSERT_EQ(run.exit_code, 0) << e.name << ": " << run.error_output;
      EXPECT_EQ(std::stoi(run.output), std::stoi(value)) << e.name << " " << option;
    }
  }
}

// Destruction closes the ".pcm" files, then the ".wav" files, then the raw
// files: the kernel reports the closes in that order.
TEST_F(ApmDataDumperTest, DestructionClosesPcmThenWavThenRaw) {
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dir_.path().c_str(), IN_CLOSE_WRITE), 0);
  {
    ApmDataDumper dumper(1);
    const int16_t samples[160] = {};
    dumper.dumpRaw("a", 1.0f);
    dumper.dumpWav("b", samples, 160, 16000, 1);
    dumper.dumpRateTaggedWav("c", samples, 160, 16000, 1);
    dumper.dumpRaw("d", 2.0f);
    dumper.dumpRateTaggedWav("e", samples, 160, 16000, 1);
    dumper.dumpWav("f", samples, 160, 16000, 1);
  }
  std::vector<std::string> kinds;
  alignas(struct inotify_event) char buffer[4096];
  ssize_t length;
  while ((length = read(watch, buffer, sizeof(buffer))) > 0) {
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      const std::string name = event->len > 0 ? event->name : "";
      kinds.push_back(name.substr(name.rfind('.') + 1));
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
  }
  close(watch);
  EXPECT_EQ(kinds, (std::vector<std::string>{"pcm", "pcm", "wav", "wav", "dat", "dat"}));
}

// Two dumpers never hold one ".pcm" file: the second takes its own name.
TEST_F(ApmDataDumperTest, SharedPcmNameGetsInstanceSuffix) {
  qovix::testing::RtcLogLines log(rtc::LS_WARNING);
  const int16_t samples[160] = {1};
  {
    ApmDataDumper first(1);
    ApmDataDumper second(2);
    ApmDataDumper also_two(2);
    first.dumpRateTaggedWav("af_ns", samples, 160, 16000, 1);
    second.dumpRateTaggedWav("af_ns", samples, 160, 16000, 1);
    second.dumpRateTaggedWav("af_ns", samples, 160, 16000, 1);
    also_two.dumpRateTaggedWav("af_ns", samples, 160, 16000, 1);
  }
  EXPECT_EQ(FilesIn(dir_.path()),
            (std::set<std::string>{"af_ns_16000hz_1ch.pcm", "af_ns_16000hz_1ch_2.pcm"}));
  EXPECT_EQ(readFileBytes(file("af_ns_16000hz_1ch.pcm")).size(), 44u + 320);
  EXPECT_EQ(readFileBytes(file("af_ns_16000hz_1ch_2.pcm")).size(), 44u + 640);
  EXPECT_TRUE(log.contains("dumping to " + file("af_ns_16000hz_1ch_2.pcm")));
  EXPECT_TRUE(log.contains("another dumper with instance 2 writes it"));

  // Once the holders are gone, the plain name is free again.
  {
    ApmDataDumper later(2);
    later.dumpRateTaggedWav("af_ns", samples, 160, 16000, 1);
  }
  EXPECT_EQ(readFileBytes(file("af_ns_16000hz_1ch.pcm")).size(), 44u + 320);
}

// A file that cannot be opened is reported once and its name stays off.
TEST_F(ApmDataDumperTest, UnopenableFileStaysOff) {
  qovix::testing::RtcLogLines log(rtc::LS_ERROR);
  const std::string missing = file("not_yet");
  ASSERT_TRUE(ApmDataDumper::setDumpDirectory(missing));
  ApmDataDumper dumper(1);
  dumper.dumpRaw("x", 1.0f);
  dumper.dumpRaw("x", 2.0f);
  ASSERT_EQ(mkdir(missing.c_str(), 0700), 0);
  dumper.dumpRaw("x", 3.0f);
  EXPECT_EQ(log.count("Cannot write to " + missing + "/x_1-0.dat."), 1);
  EXPECT_TRUE(FilesIn(missing).empty());
  // Other names open normally.
  dumper.dumpRaw("y", 3.0f);
  EXPECT_EQ(FilesIn(missing), std::set<std::string>{"y_1-0.dat"});

  // Writers with impossible formats stay off the same way.
  const int16_t samples[160] = {};
  dumper.dumpWav("no_channels", samples, 160, 16000, 0);
  dumper.dumpRateTaggedWav("no_rate", samples, 160, 0, 1);
  dumper.dumpWav("no_channels", samples, 160, 16000, 0);
  EXPECT_EQ(log.count("Invalid wav parameters"), 2);
  EXPECT_EQ(FilesIn(missing), std::set<std::string>{"y_1-0.dat"});
}

TEST_F(ApmDataDumperTest, FilesStopAtTheByteCap) {
  qovix::testing::RtcLogLines log(rtc::LS_WARNING);
  ApmDataDumper::setMaxFileBytes(44 + 400);
  {
    ApmDataDumper dumper(1);
    const float block[65] = {};
    for (int i = 0; i < 3; ++i) dumper.dumpRaw("spectrum", block, 65);  // 260 bytes each
    std::vector<int16_t> frame(160);
    for (int i = 0; i < 3; ++i) dumper.dumpWav("near", frame.data(), 160, 16000, 1);
  }
  EXPECT_EQ(readFileBytes(file("spectrum_1-0.dat")).size(), 260u);
  EXPECT_EQ(log.count("reached its limit of 444 bytes"), 1);
  EXPECT_EQ(readFileBytes(file("near_1-0.wav")).size(), 44u + 400);
}

// The capture and render paths dump through one dumper while the switch and
// directory change under them.
TEST_F(ApmDataDumperTest, OneDumperFromTwoThreads) {
  qovix::testing::ScopedTempDir other("apm_dump_other");
  ASSERT_TRUE(other.valid());
  // Frames done by each path; every round waits for both to move on.
  std::atomic<int> frames_done[2] = {0, 0};
  {
    ApmDataDumper dumper(1);
    std::atomic<bool> stop{false};
    auto path = [&](const char* name, int rate, std::atomic<int>* done) {
      std::vector<float> frame(static_cast<size_t>(rate / 100), 100.0f);
      while (!stop.load()) {
        dumper.dumpWav(name, frame.data(), frame.size(), rate, 1);
        dumper.dumpRateTaggedWav(name, frame.data(), frame.size(), rate, 1);
        dumper.dumpRaw(name, frame[0]);
        done->fetch_add(1);
      }
    };
    std::thread capture(path, "near_in", 48000, &frames_done[0]);
    std::thread render(path, "far_in", 16000, &frames_done[1]);
    for (int round = 0; round < 50; ++round) {
      ApmDataDumper::setDumpingEnabled(false);
      ApmDataDumper::setDumpDirectory(round % 2 ? other.path() : dir_.path());
      ApmDataDumper::setDumpingEnabled(true);
      if (round == 25) dumper.startNewRecordingSet();
      // Two frames past the change: the second began after it.
      const int targets[2] = {frames_done[0].load() + 2, frames_done[1].load() + 2};
      while (frames_done[0].load() < targets[0] || frames_done[1].load() < targets[1]) {
        std::this_thread::yield();
      }
    }
    stop = true;
    capture.join();
    render.join();
  }
  for (const std::string& dir : {dir_.path(), other.path()}) {
    EXPECT_EQ(FilesIn(dir),
              (std::set<std::string>{"near_in_1-0.wav", "near_in_48000hz_1ch.pcm",
                                     "near_in_1-0.dat", "far_in_1-0.wav", "far_in_16000hz_1ch.pcm",
                                     "far_in_1-0.dat", "near_in_1-1.wav", "near_in_1-1.dat",
                                     "far_in_1-1.wav", "far_in_1-1.dat"}))
        << dir;
  }
  // Every file is a whole WAV file or whole 4-byte values.
  const std::vector<uint8_t> wav = readFileBytes(file("near_in_1-0.wav"));
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ((wav.size() - 44) % 960, 0u);
  EXPECT_EQ(readFileBytes(file("far_in_1-1.dat")).size() % 4, 0u);
}

}  // namespace
}  // namespace webrtc
