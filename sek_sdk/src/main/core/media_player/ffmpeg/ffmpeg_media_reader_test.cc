#include "sek_sdk/src/main/core/media_player/ffmpeg/ffmpeg_media_reader.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/core/media_player/ffmpeg/media_fixtures_for_test.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace rtc {
namespace {

// What the reader delivered from one file.
struct Decoded {
  int intervals = 0;
  // Rising zero crossings of the first channel: the tone's cycles.
  int cycles = 0;
  int peak = 0;
  bool sizes_ok = true;
  std::vector<FfmpegMediaReader::Picture> pictures;
};

Decoded readAll(FfmpegMediaReader* reader) {
  Decoded d;
  const size_t interval =
      static_cast<size_t>(reader->samplesPer10Ms()) * static_cast<size_t>(reader->channels());
  std::vector<int16_t> pcm;
  int previous = 0;
  while (reader->readInterval(&pcm) == FfmpegMediaReader::kPulled) {
    ++d.intervals;
    d.sizes_ok = d.sizes_ok && pcm.size() == interval;
    for (size_t i = 0; i < pcm.size(); i += static_cast<size_t>(reader->channels())) {
      if (previous < 0 && pcm[i] >= 0) ++d.cycles;
      previous = pcm[i];
      d.peak = std::max(d.peak, std::abs(static_cast<int>(pcm[i])));
    }
    for (auto& picture : reader->takeDuePictures()) d.pictures.push_back(std::move(picture));
  }
  return d;
}

TEST(FfmpegMediaReaderTest, DeliversTenMillisecondIntervalsOfTheFilesTone) {
  testing::ScopedTempDir dir("reader");
  struct Case {
    const char* name;
    int rate;
    int channels_in;
    int channels_out;
  } const cases[] = {
      {"stereo44.wav", 44100, 2, 2},
      {"mono48.wav", 48000, 1, 1},
      // Six channels are mixed down to two.
      {"surround16.wav", 16000, 6, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = makeToneWav(dir.path(), c.name, 1.0, c.rate, c.channels_in);
    ASSERT_FALSE(path.empty());
    FfmpegMediaReader reader;
    ASSERT_TRUE(reader.open(path));
    ASSERT_EQ(reader.streams().size(), 1U);
    const media::base::MediaStreamInfo& info = reader.streams()[0];
    EXPECT_EQ(info.mediaStreamType, media::base::kMediaStreamTypeAudio);
    EXPECT_EQ(info.audioSampleRate, c.rate);
    EXPECT_EQ(info.audioChannels, c.channels_out);
    EXPECT_EQ(info.audioBitsPerSample, 16);
    EXPECT_STREQ(info.codecName, "pcm_s16le");
    EXPECT_NEAR(static_cast<double>(reader.durationMs()), 1000.0, 20.0);
    EXPECT_EQ(reader.samplesPer10Ms(), c.rate / 100);
    EXPECT_EQ(reader.channels(), c.channels_out);

    Decoded d = readAll(&reader);
    EXPECT_TRUE(d.sizes_ok);
    EXPECT_EQ(d.intervals, 100);
    EXPECT_NEAR(d.cycles, 1000, 10);
    EXPECT_GT(d.peak, 1000);
    EXPECT_TRUE(d.pictures.empty());
    EXPECT_EQ(reader.positionMs(), 1000);
    std::vector<int16_t> pcm;
    EXPECT_EQ(reader.readInterval(&pcm), FfmpegMediaReader::kEnd);
  }
}

TEST(FfmpegMediaReaderTest, DecodesPicturesInTimeWithTheAudio) {
  testing::ScopedTempDir dir("reader");
  const std::string path = makeToneVideo(dir.path(), "av.mp4", 1.0);
  ASSERT_FALSE(path.empty());
  FfmpegMediaReader reader;
  ASSERT_TRUE(reader.open(path));
  ASSERT_EQ(reader.streams().size(), 2U);
  const media::base::MediaStreamInfo& video = reader.streams()[0];
  EXPECT_EQ(video.mediaStreamType, 1);
  EXPECT_EQ(video.videoWidth, 320);
  EXPECT_EQ(video.videoHeight, 240);
  EXPECT_EQ(video.videoFrameRate, 25);
  EXPECT_STREQ(video.codecName, "h264");
  EXPECT_EQ(reader.streams()[1].audioSampleRate, 48000);

  std::vector<int16_t> pcm;
  int64_t late = 0;
  int pictures = 0;
  int64_t last_pts = -1;
  while (reader.readInterval(&pcm) == FfmpegMediaReader::kPulled) {
    for (const auto& picture : reader.takeDuePictures()) {
      ++pictures;
      EXPECT_EQ(picture.buffer->width(), 320);
      EXPECT_EQ(picture.buffer->height(), 240);
      EXPECT_GT(picture.ptsMs, last_pts);
      last_pts = picture.ptsMs;
      // Handed out once the audio reached the picture's time, at most one
      // picture period (the decoder's own delay) after.
      EXPECT_LE(picture.ptsMs, reader.positionMs());
      late = std::max(late, reader.positionMs() - picture.ptsMs);
    }
  }
  EXPECT_EQ(pictures, 25);
  EXPECT_LE(late, 40);
}

TEST(FfmpegMediaReaderTest, SeekMovesThePositionAndDropsWhatCameBefore) {
  testing::ScopedTempDir dir("reader");
  const std::string path = makeToneVideo(dir.path(), "av.mp4", 1.0);
  ASSERT_FALSE(path.empty());
  FfmpegMediaReader reader;
  ASSERT_TRUE(reader.open(path));
  std::vector<int16_t> pcm;
  for (int i = 0; i < 20; ++i) ASSERT_EQ(reader.readInterval(&pcm), FfmpegMediaReader::kPulled);
  EXPECT_EQ(reader.positionMs(), 200);
  ASSERT_TRUE(reader.seek(600));
  EXPECT_EQ(reader.positionMs(), 600);
  Decoded d = readAll(&reader);
  EXPECT_NEAR(d.intervals, 40, 2);
  ASSERT_FALSE(d.pictures.empty());
  EXPECT_GE(d.pictures.front().ptsMs, 600);
  // Back to the start after the end, as a loop does (the AAC stream's last
  // frame reaches a little past 1 s).
  ASSERT_TRUE(reader.seek(0));
  EXPECT_NEAR(readAll(&reader).intervals, 100, 2);
}

TEST(FfmpegMediaReaderTest, RefusesWhatItCannotPlay) {
  testing::ScopedTempDir dir("reader");
  const std::string garbage = dir.path() + "/garbage.mp4";
  {
    std::ofstream out(garbage, std::ios::binary);
    out << std::string(5000, '\x5a');
  }
  const std::string video_only =
      makeMediaFile(dir.path(), "video_only.mp4",
                    "-f lavfi -i testsrc2=s=64x48:r=10:d=0.5 -c:v libx264 -preset ultrafast");
  ASSERT_FALSE(video_only.empty());
  const std::string cases[] = {dir.path() + "/missing.wav", garbage, video_only, "",
                               // Outside the allowed protocols.
                               "pipe:0", "subfile,,start,0,end,100,,:" + garbage,
                               "concat:" + garbage + "|" + garbage};
  for (const std::string& url : cases) {
    SCOPED_TRACE(url);
    FfmpegMediaReader reader;
    EXPECT_FALSE(reader.open(url));
    EXPECT_FALSE(reader.isOpen());
    std::vector<int16_t> pcm;
    EXPECT_EQ(reader.readInterval(&pcm), FfmpegMediaReader::kError);
    EXPECT_TRUE(reader.takeDuePictures().empty());
    EXPECT_FALSE(reader.seek(0));
  }
}

TEST(FfmpegMediaReaderTest, MemoryInputReadsLikeTheFileAndSurvivesTruncation) {
  testing::ScopedTempDir dir("reader");
  const std::string path = makeToneVideo(dir.path(), "av.mp4", 0.5);
  ASSERT_FALSE(path.empty());
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 1000U);
  FfmpegMediaReader whole;
  ASSERT_TRUE(whole.openMemory(bytes.data(), bytes.size()));
  Decoded d = readAll(&whole);
  EXPECT_NEAR(d.intervals, 50, 3);
  EXPECT_EQ(d.pictures.size(), 13U);
  // Every cut either fails to open or ends cleanly with whole intervals.
  for (size_t cut : {size_t{0}, size_t{10}, bytes.size() / 3, bytes.size() - 1}) {
    SCOPED_TRACE(cut);
    FfmpegMediaReader reader;
    if (!reader.openMemory(bytes.data(), cut)) continue;
    EXPECT_TRUE(readAll(&reader).sizes_ok);
  }
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
