#ifndef RTMP_STREAMING_KIT_SRC_RTMP_SENDER_RTMP_SENDER_IMPL_H_
#define RTMP_STREAMING_KIT_SRC_RTMP_SENDER_RTMP_SENDER_IMPL_H_

// RTMP publishing for the streaming kit: the sender (this header, interface
// i_rtmp_sender.h) with its frame buffer (rtmp_streaming_buffer.h); the
// publishing client context: URL, resolve, connect, one open deadline, FLV tags
// from raw frames (rtmp_client_context.h); and the RTMP protocol layer, the
// srs_ files: the client (srs_rtmp_client.h), the Annex-B and ADTS framers
// (srs_raw_codec.h), the protocol log and its bridge (srs_log.h), the byte
// stream (srs_stream.h), messages (srs_message.h), AMF0 (srs_amf0.h), command
// and control packets (srs_packets.h), the socket stream (srs_socket_stream.h),
// the chunk stream (srs_protocol.h), the handshake (srs_handshake.h) and URL
// parsing (srs_url.h).
//
// The RTMP sender: owns the worker "RtmpSendWorker", a send queue on it, the
// frame buffer and, while the stream is up, one client context. Opens the
// stream on start, sends metadata, sends frames one at a time out of the
// buffer, and after any write failure closes the connection and reconnects
// with a jittered back-off (at most 10 attempts in a row; the count starts
// again only once a stream has stayed up 10 s). After every (re)connect video
// waits for a key frame.
//
// Thread: the send worker runs everything that touches the connection;
// frames enter from any thread; observers are called on the callback worker.

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "rtmp_streaming_kit/src/rtmp_sender/i_rtmp_sender.h"
#include "rtmp_streaming_kit/src/rtmp_sender/rtmp_streaming_buffer.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/event_async_queue.h"

namespace qovix {
namespace rtmp {

class Context;

// Thread: the send worker; the frame entry points and the public calls from
// any thread.
class RtmpSenderImpl : public IRtmpSender, public IRtmpStreamingBufferObserver {
 public:
  static constexpr int kMaxReconnectCount = 10;
  static constexpr int kOpenDeadlineMs = 10000;
  static constexpr int kStableUpMs = 10000;
  static constexpr int kReleaseWaitMs = 5000;
  static constexpr int kRecvTimeoutMs = 3000;
  static constexpr int kSendTimeoutMs = 4500;
  // Audio frames up to this size (a stereo AAC frame at most) are copied
  // into kept blocks of this size; at most kKeptAudioBlocks are kept.
  static constexpr size_t kAudioBlockBytes = 2048;
  static constexpr size_t kKeptAudioBlocks = 64;

  RtmpSenderImpl();

  // -2 for an audio rate the AAC header sent cannot describe (only 11025,
  // 22050 and 44100 Hz); -3 without a runtime to take the worker from.
  int initialize(const RtmpSenderConfig& config) override;
  int start(const std::string& url) override;
  void stop() override;
  void release() override;
  int sendAudioFrame(const uint8_t* data, size_t size, uint64_t pts) override;
  int sendVideoFrame(const uint8_t* data, size_t size, uint64_t pts, bool key) override;
  int writeFlv(const std::string& path, bool audio, bool video) override;
  void closeFlv() override;
  int registerRtmpSenderObserver(IRtmpSenderObserver* observer) override;
  int unregisterRtmpSenderObserver(IRtmpSenderObserver* observer) override;
  void onStreamingBufferStateChanged(int state) override;

  // Sends every frame ready in the buffer now, on the send worker, and
  // returns when done (tests use it before stop, which drops what is left).
  int flushForTesting();
  // The delay before reconnect attempt `attempt` (2 and on): 1, 2, 4, then
  // 8 s, each spread by up to 20 % and never below 1 s.
  static int64_t backoffMs(int attempt, std::mt19937* random);

 private:
  ~RtmpSenderImpl() override;

  void openTask(const std::string& url);
  int openRtmp();
  void closeContext();
  void closeTask();
  int sendMetaData();
  int trySendPacket();
  // Sends (or drops) one frame; false when nothing was ready or the stream
  // is not up.
  bool sendOne(int* result);
  int doSendPacket(const RtmpStreamingFrame& frame);
  void onConnectionLost();
  void reconnectRtmp();
  void scheduleReconnect(int64_t delay_ms);
  void stopReconnecting();
  void setState(int state);
  void scheduleSend();
  void teardownOnWorker();
  // A copy of an audio frame, in a kept block when it fits (malloc'd, so
  // that whoever drops a frame may free() it); null when out of memory.
  uint8_t* copyAudio(const uint8_t* data, size_t size);
  // Frees a frame's copy, or keeps an audio frame's block for the next.
  void dropFrame(const RtmpStreamingFrame& frame);

  // Send worker state.
  Context* context_ = nullptr;
  std::string url_;
  bool reconnecting_ = false;
  int32_t reconnect_count_ = 0;
  bool has_time_base_ = false;
  uint32_t time_base_ = 0;
  uint32_t last_timestamp_ = 0;
  commons::IoTimerPtr reconnect_timer_;
  int32_t state_ = 0;
  int32_t frame_counter_ = 0;
  bool waiting_key_frame_ = true;
  int64_t up_since_ms_ = 0;
  std::mt19937 random_;

  RtmpSenderConfig config_;
  std::shared_ptr<commons::ObserverManager<IRtmpSenderObserver>> observers_;
  std::unique_ptr<RtmpStreamingBuffer> buffer_;
  std::atomic<bool> started_{false};
  std::atomic<bool> send_scheduled_{false};
  std::shared_ptr<commons::BaseWorker> send_worker_;
  std::unique_ptr<commons::EventAsyncQueue> send_queue_owner_;  // made and freed on the worker
  std::atomic<commons::EventAsyncQueue*> send_queue_{nullptr};
  bool bridge_acquired_ = false;
  // Filled from the send worker, taken by the audio entry point.
  commons::Mutex blocks_mutex_;
  std::vector<uint8_t*> audio_blocks_ GUARDED_BY(blocks_mutex_);
};

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_RTMP_SENDER_RTMP_SENDER_IMPL_H_
