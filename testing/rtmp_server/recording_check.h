#ifndef TESTING_RTMP_SERVER_RECORDING_CHECK_H_
#define TESTING_RTMP_SERVER_RECORDING_CHECK_H_

// A recording decoded whole by ffmpeg, as a player would see it: the
// errors a full decode prints, every picture (I420) and the audio, which a
// test then compares with what it pushed.
//
//   RecordingDecode decoded = decodeRecording(recording, temp.path());
//   ASSERT_EQ(decoded.failure, "");
//   EXPECT_EQ(decoded.errors, "");                 // a clean stream
//   PictureMatch match = matchPictures(decoded, sourcePicture, 32);
//   EXPECT_GT(match.worstPsnr, 30);
//   EXPECT_GT(goertzelShare(decoded.audio.data(), decoded.audio.size(), 1000,
//                           decoded.sampleRate), 0.9);   // testing/audio
//
// ffmpeg and ffprobe are peers (scripts/install-deps.sh installs them).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qovix {
namespace testing {

struct RecordingDecode {
  // A peer that did not run or a stream it could not read; "" when every
  // step ran.
  std::string failure;
  // What `ffmpeg -v error -i <file> -f null -` printed: "" for a stream
  // that decodes without a fault.
  std::string errors;
  // The first video stream: its size and its pictures one after another.
  int width = 0;
  int height = 0;
  int videoFrames = 0;
  std::vector<uint8_t> pictures;
  // The first audio stream at its own rate, mixed down to mono.
  int sampleRate = 0;
  int channels = 0;
  std::vector<int16_t> audio;
};

// Decodes `path` (work files go to `folder`).
RecordingDecode decodeRecording(const std::string& path, const std::string& folder);

struct PictureMatch {
  // The source index of the first decoded picture; -1 when nothing was
  // compared.
  int firstSource = -1;
  int compared = 0;
  double worstPsnr = 0;
  double averagePsnr = 0;
};

// Pairs decoded picture k with source picture first + k, where `first`
// (below `search`) is the source picture nearest the first decoded one.
// `source(i)` gives source picture i as I420 of the decoded size.
PictureMatch matchPictures(const RecordingDecode& decoded,
                           const std::function<std::vector<uint8_t>(int index)>& source,
                           int search);

// PSNR of two pictures of one size (the mean squared error over all their
// samples); 99 when they are equal.
double picturePsnr(const uint8_t* a, const uint8_t* b, size_t size);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_RTMP_SERVER_RECORDING_CHECK_H_
