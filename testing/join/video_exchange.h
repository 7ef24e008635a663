#ifndef TESTING_JOIN_VIDEO_EXCHANGE_H_
#define TESTING_JOIN_VIDEO_EXCHANGE_H_

// The video beside a tone exchange: each of the two connections publishes a
// custom-frame track and pushes its own moving pattern (ffmpeg's testsrc2,
// 640x360 I420 at 15 fps; the second side's mirrored), and renders what it
// receives of the other's through a renderer on the remote track. Rendered
// frames are paired with their sources by capture timestamp and scored by
// PSNR; the first decoded frame event (uid and size) is caught from the
// connection's call.
//
//   VideoExchange video(service);
//   ASSERT_EQ(video.prepare(tones, folder), "");   // after tones.prepare()
//   ASSERT_EQ(video.publish(), "");                // after the join
//   video.run(nullptr);                            // pushes every frame
//   VideoReceipt r = video.receipt(0);             // what side 0 received
//
// Frames are pushed from a thread of the exchange on the pattern's own
// clock; rendering arrives on the tracks' workers; waits are on conditions.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sek_sdk/src/main/core/media_node_interfaces.h"

namespace qovix {
namespace base {
class QovixService;
}  // namespace base
namespace rtc {
class RtcConnectionImpl;
}  // namespace rtc

namespace testing {

class ToneExchange;

constexpr int kVideoWidth = 640;
constexpr int kVideoHeight = 360;
constexpr int kVideoFps = 15;
constexpr size_t kVideoFrameBytes = kVideoWidth * kVideoHeight * 3 / 2;
// The rate of the link between each connection and the relay.
constexpr int64_t kVideoLinkBps = 800000;

// What one side received of the other's pattern.
struct VideoReceipt {
  uint32_t uid = 0;
  uint32_t fromUid = 0;
  // Frames rendered (any size), and those paired with a source.
  size_t rendered = 0;
  size_t paired = 0;
  // Sources from the first rendered one to the last pushed, and the ranges
  // of them no rendered frame was paired with ("12 30-41").
  size_t expected = 0;
  std::string missing;
  // From the tracks' statistics: the frames the other side encoded (its
  // encoder queue and its track's nodes let frames go when their threads
  // fall behind, as on a starved machine) and those this side decoded.
  // Read while both tracks are published.
  size_t sent = 0;
  size_t decoded = 0;
  double averagePsnr = 0;
  double worstPsnr = 99;
  int width = 0;
  int height = 0;
  bool sizesRight = true;
  // The first decoded frame event: its uid and size (0 before it came).
  uint32_t firstDecodedUid = 0;
  int firstDecodedWidth = 0;
  int firstDecodedHeight = 0;
};

// Y PSNR weighted with U and V (the mean squared error of all samples) of
// a rendered frame against its I420 source.
double i420Psnr(const uint8_t* source, const uint8_t* rendered);
// The moving pattern (ffmpeg's testsrc2, mirrored when asked) of `frames`
// I420 frames one after the other in *out, made through a file in `folder`
// named after `uid`: "" or what failed.
std::string makePattern(const std::string& folder, uint32_t uid, bool mirrored, int frames,
                        std::vector<uint8_t>* out);
// States `bps` to the connection's call as the link's estimate: the relay
// stand-in answers no bandwidth probe.
void announceLinkRate(rtc::RtcConnectionImpl* connection, int64_t bps);

class VideoExchange {
 public:
  explicit VideoExchange(base::QovixService* service);
  ~VideoExchange();
  VideoExchange(const VideoExchange&) = delete;
  VideoExchange& operator=(const VideoExchange&) = delete;

  // Makes the patterns (`frames` each, with ffmpeg, in `folder`), the
  // frame senders and tracks of the tone exchange's two sides, and watches
  // their remote tracks: "" or what failed.
  std::string prepare(ToneExchange* tones, const std::string& folder, int frames);
  // Publishes both tracks: "" or what failed.
  std::string publish();
  // Pushes every frame of both patterns at their rate (stating the link's
  // rate to both calls once a second: the relay stand-in gives the calls no
  // feedback to estimate it by), then waits (at most
  // `settle`) until each side rendered the last frame sent to it.
  // `each_second` (if set) gets the rendered counts and the size of the
  // last rendered frame once a second.
  void run(
      const std::function<void(int second, const VideoReceipt&, const VideoReceipt&)>& each_second,
      std::chrono::milliseconds settle = std::chrono::seconds(5));
  // After prepare(): the renderers count what they render (capture
  // timestamp and size) and keep no pixels, as a sink that drops frames;
  // receipt() then has the counts and sizes but no pairing or PSNR, and
  // writeY4m() no frames.
  void countOnly();
  // Pairs side `index`'s rendered frames with the other's sources.
  VideoReceipt receipt(int index);
  // The rendered frames of side `index` in their order as a Y4M file.
  bool writeY4m(int index, const std::string& path);
  // After prepare(), before publish(): `observer` is registered as a media
  // packet receiver on each remote track side `index` gets, until stop().
  void observePackets(int index, rtc::IMediaPacketObserver* observer);
  // Unpublishes both tracks and lets go of the remote tracks.
  void stop();
  // Side `index`'s pattern as pushed (I420 frames one after the other);
  // empty before prepare().
  const std::vector<uint8_t>& pattern(int index) const;

  class Collector;

 private:
  struct Side;

  base::QovixService* const service_;
  std::unique_ptr<Side> sides_[2];
  int frames_ = 0;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_JOIN_VIDEO_EXCHANGE_H_
