#ifndef RTMP_STREAMING_KIT_SRC_RTMP_SENDER_I_RTMP_SENDER_H_
#define RTMP_STREAMING_KIT_SRC_RTMP_SENDER_I_RTMP_SENDER_H_

// The RTMP sender as the streaming kit's RTMP connection sees it: pushes
// encoded AAC (ADTS) and H.264 (Annex-B) frames to one RTMP server over one
// published stream and reports its states.
//
//   sender->Initialize(config);
//   sender->RegisterRtmpSenderObserver(this);
//   sender->Start("rtmp://host/live/key");     // state 1 or 4 arrives later
//   sender->SendVideoFrame(data, size, pts_ms, key);
//   sender->Stop();
//   sender->UnregisterRtmpSenderObserver(this);
//   sender->Release();                         // destroys the sender

#include <cstddef>
#include <cstdint>
#include <string>

#include "rtmp_streaming_kit/src/rtmp_sender/rtmp_streaming_buffer.h"

namespace qovix {
namespace rtmp {

constexpr int RTMP_SENDER_STATE_OPENED = 1;
constexpr int RTMP_SENDER_STATE_SENDING = 2;
constexpr int RTMP_SENDER_STATE_CLOSED = 3;
constexpr int RTMP_SENDER_STATE_OPEN_FAILED = 4;
constexpr int RTMP_SENDER_STATE_RECONNECTING = 5;
// The stream is up again: the caller should ask its encoder for a key
// frame, since video waits for one.
constexpr int RTMP_SENDER_STATE_RECONNECTED = 6;
constexpr int RTMP_SENDER_STATE_RECONNECT_FAILED = 7;

struct RtmpSenderConfig {
  int32_t width = 0;
  int32_t height = 0;
  int32_t videoBitrate = 0;
  int32_t frameRate = 0;
  int32_t audioSampleRate = 0;  // Hz
  int32_t audioBytesPerSample = 0;
  int32_t audioChannels = 0;
};

// Called on the callback worker.
class IRtmpSenderObserver {
 public:
  virtual void OnRtmpSocketStateChanged(int state) = 0;
  // Part of the interface; never called.
  virtual void OnRtmpSenderStatisticsInfo(int band_width, int data_flow_count) = 0;
  virtual void OnStreamingBufferStateChanged(int state) = 0;
  virtual ~IRtmpSenderObserver() = default;
};

class IRtmpSender {
 public:
  virtual int Initialize(const RtmpSenderConfig& config) = 0;
  virtual int Start(const std::string& url) = 0;
  virtual void Stop() = 0;
  virtual void Release() = 0;
  virtual int SendAudioFrame(const uint8_t* data, size_t size, uint64_t pts) = 0;
  virtual int SendVideoFrame(const uint8_t* data, size_t size, uint64_t pts, bool key) = 0;
  virtual int WriteFlv(const std::string& path, bool audio, bool video) = 0;
  virtual void CloseFlv() = 0;
  virtual int RegisterRtmpSenderObserver(IRtmpSenderObserver* observer) = 0;
  virtual int UnregisterRtmpSenderObserver(IRtmpSenderObserver* observer) = 0;
  virtual ~IRtmpSender() = default;
};

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_RTMP_SENDER_I_RTMP_SENDER_H_
