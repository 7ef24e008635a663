#ifndef RTMP_STREAMING_KIT_SRC_RTMP_SENDER_I_RTMP_SENDER_H_
#define RTMP_STREAMING_KIT_SRC_RTMP_SENDER_I_RTMP_SENDER_H_

// The RTMP sender as the streaming kit's RTMP connection sees it: pushes
// encoded AAC (ADTS) and H.264 (Annex-B) frames to one RTMP server over one
// published stream and reports its states.
//
//   sender->initialize(config);
//   sender->registerRtmpSenderObserver(this);
//   sender->start("rtmp://host/live/key");     // state 1 or 4 arrives later
//   sender->sendVideoFrame(data, size, pts_ms, key);
//   sender->stop();
//   sender->unregisterRtmpSenderObserver(this);
//   sender->release();                         // destroys the sender

#include <cstddef>
#include <cstdint>
#include <string>

#include "rtmp_streaming_kit/src/rtmp_sender/rtmp_sender_result.h"
#include "rtmp_streaming_kit/src/rtmp_sender/rtmp_streaming_buffer.h"

namespace qovix {
namespace rtmp {

constexpr int kRtmpSenderStateOpened = 1;
constexpr int kRtmpSenderStateSending = 2;
constexpr int kRtmpSenderStateClosed = 3;
constexpr int kRtmpSenderStateOpenFailed = 4;
constexpr int kRtmpSenderStateReconnecting = 5;
// The stream is up again: the caller should ask its encoder for a key
// frame, since video waits for one.
constexpr int kRtmpSenderStateReconnected = 6;
constexpr int kRtmpSenderStateReconnectFailed = 7;

struct RtmpSenderConfig {
  int32_t width = 0;
  int32_t height = 0;
  int32_t videoBitrate = 0;
  int32_t frameRate = 0;
  int32_t audioSampleRate = 0;  // Hz
  int32_t audioBytesPerSample = 0;
  int32_t audioChannels = 0;
};

// Thread: the callback worker calls it.
class IRtmpSenderObserver {
 public:
  virtual void onRtmpSocketStateChanged(int state) = 0;
  // Part of the interface; never called.
  virtual void onRtmpSenderStatisticsInfo(int band_width, int data_flow_count) = 0;
  virtual void onStreamingBufferStateChanged(int state) = 0;
  virtual ~IRtmpSenderObserver() = default;
};

class IRtmpSender {
 public:
  virtual int initialize(const RtmpSenderConfig& config) = 0;
  virtual int start(const std::string& url) = 0;
  virtual void stop() = 0;
  virtual void release() = 0;
  virtual int sendAudioFrame(const uint8_t* data, size_t size, uint64_t pts) = 0;
  virtual int sendVideoFrame(const uint8_t* data, size_t size, uint64_t pts, bool key) = 0;
  virtual int writeFlv(const std::string& path, bool audio, bool video) = 0;
  virtual void closeFlv() = 0;
  virtual int registerRtmpSenderObserver(IRtmpSenderObserver* observer) = 0;
  virtual int unregisterRtmpSenderObserver(IRtmpSenderObserver* observer) = 0;
  virtual ~IRtmpSender() = default;
};

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_RTMP_SENDER_I_RTMP_SENDER_H_
