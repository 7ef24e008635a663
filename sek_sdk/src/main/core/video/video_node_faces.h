#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_NODE_FACES_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_NODE_FACES_H_

// The engine adapter's encoder and decoder nodes as the tracks see them:
// a local track's encoder node (ILocalVideoEncoderNode over a
// VideoEncoderNode) and a remote track's decoder node (IVideoDecoderNode
// over a VideoDecoderNode), and the node sending an encoded-image track's
// pushed images (ILocalVideoEncoderNode over a VideoNodeImageSender).
// installVideoNodeMakers() makes them the
// process's makers, so every local and remote track made afterwards encodes
// and decodes for real.
//
//   installVideoNodeMakers();                   // once, at start-up
//   auto face = encoderFaceOf(track->encoderNode().get());
//   face->node()->createSendPipeline(params);   // the connection's builder
//
// Thread: the tracks call the faces on the major worker; the nodes run
// their streams on their own threads.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/call/rtp_demuxer.h"
#include "sek_sdk/src/engine_adapter/video/video_node_decoder.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "sek_sdk/src/engine_adapter/video/video_node_image_sender.h"
#include "sek_sdk/src/main/core/video/video_local_track.h"
#include "sek_sdk/src/main/core/video/video_remote_track.h"

namespace qovix {
namespace rtc {

class VideoEncoderNodeFace : public ILocalVideoEncoderNode {
 public:
  explicit VideoEncoderNodeFace(std::shared_ptr<VideoEncoderNode> node) : node_(std::move(node)) {}

  int setEncoderConfiguration(const VideoEncoderConfiguration& config) override;
  int enableSimulcast(bool enabled, const SimulcastStreamConfig& config) override;
  int contentType() const override { return node_->getContentType(); }
  std::vector<VideoOptions> streamOptions() override;
  int streamCount() override { return node_->getStreamCount(); }
  int setVideoOptions(const VideoOptions& options, int32_t priority) override {
    return node_->setEncoderOptions(options, priority);
  }
  // From the send stream's statistics; the codec is the configured one
  // until the first frame is encoded.
  bool sendStats(int stream, LocalVideoSendStats* out) override;
  void sendKeyFrame() override { node_->sendKeyFrame(); }

  const std::shared_ptr<VideoEncoderNode>& node() const { return node_; }

 private:
  const std::shared_ptr<VideoEncoderNode> node_;
};

// The face's node, or null for another kind of encoder node.
VideoEncoderNodeFace* encoderFaceOf(ILocalVideoEncoderNode* node);

// The images pushed to an encoded-image track's sender, packetised by a
// VideoNodeImageSender; the same node serves the congestion-controlled and
// the direct track. The images arrive on the application's thread.
class VideoImageNodeFace : public ILocalVideoEncoderNode {
 public:
  VideoImageNodeFace(const std::shared_ptr<commons::BaseWorker>& worker,
                     qovix_refptr<IVideoEncodedImageSender> source, bool direct);
  // Leaves the sender before the node goes: no image reaches it afterwards.
  ~VideoImageNodeFace() override;
  VideoImageNodeFace(const VideoImageNodeFace&) = delete;
  VideoImageNodeFace& operator=(const VideoImageNodeFace&) = delete;

  // Keeps the codec for the statistics; the images carry their own.
  int setEncoderConfiguration(const VideoEncoderConfiguration& config) override;
  int enableSimulcast(bool enabled, const SimulcastStreamConfig& config) override {
    (void)enabled;
    (void)config;
    return -4;
  }
  int contentType() const override { return 0; }
  std::vector<VideoOptions> streamOptions() override { return {}; }
  int streamCount() override { return 1; }
  // The major stream's measured rates once the pipeline has its SSRC.
  bool sendStats(int stream, LocalVideoSendStats* out) override;

  const std::shared_ptr<VideoNodeImageSender>& node() const { return node_; }
  bool direct() const { return direct_; }

 private:
  class Relay;

  const qovix_refptr<IVideoEncodedImageSender> source_;
  const bool direct_;
  std::atomic<int32_t> codec_type_{2};
  const std::shared_ptr<Relay> relay_;
  std::shared_ptr<VideoNodeImageSender> node_;
};

// The face's node, or null for another kind of encoder node.
VideoImageNodeFace* imageFaceOf(ILocalVideoEncoderNode* node);

// A decoding node, or (pass-through) one whose stream hands the encoded
// frames to the application's receivers instead, on its decoding thread.
// Decoded frames on their way to the track's output take the render time
// the local user's synchroniser answers for them, lining the user's video up
// with its audio as played (the decoder's thread; the source is set on the
// control worker).
class SynchronizedRenderTimes : public webrtc::VideoFrameSink {
 public:
  void setOutput(webrtc::VideoFrameSink* output);
  void setSource(std::shared_ptr<AudioVideoSynchronizer> synchronizer, uint32_t uid, uint32_t ssrc);
  void OnFrame(const webrtc::VideoFrame& frame) override;
  void OnDiscardedFrame() override;

 private:
  commons::Mutex mutex_;
  webrtc::VideoFrameSink* output_ GUARDED_BY(mutex_) = nullptr;
  std::shared_ptr<AudioVideoSynchronizer> synchronizer_ GUARDED_BY(mutex_);
  uint32_t uid_ GUARDED_BY(mutex_) = 0;
  uint32_t ssrc_ GUARDED_BY(mutex_) = 0;
};

// The remote track's hold on the received packets of its decoder node's
// receive stream: a registered packet observer gets each RTP packet's
// payload, with the payload type as its kind, on the network thread.
// Registration runs on the major worker.
class ReceiveStreamPacketTap : public IVideoReceiveStreamControl,
                               public webrtc::RtpPacketSinkInterface {
 public:
  explicit ReceiveStreamPacketTap(VideoDecoderNode* node) : node_(node) {}
  ~ReceiveStreamPacketTap() override { release(); }

  // One observer at a time; a second registration replaces the first.
  void registerPacketObserver(MediaPacketObserverWrapper* observer) override;
  void unregisterPacketObserver(MediaPacketObserverWrapper* observer) override;
  // Lets go of the tapped stream (before the node destroys it).
  void release();
  void OnRtpPacket(const webrtc::RtpPacketReceived& packet) override;

 private:
  VideoDecoderNode* const node_;
  // The stream the tap was added to; the node's stream may have been
  // replaced since.
  IEngineVideoReceiveStream* tapped_ = nullptr;
  std::atomic<MediaPacketObserverWrapper*> observer_{nullptr};
};

class VideoDecoderNodeFace : public IVideoDecoderNode, public IEncodedVideoFrameObserver {
 public:
  explicit VideoDecoderNodeFace(std::shared_ptr<VideoDecoderNode> node, bool pass_through = false)
      : node_(std::move(node)), pass_through_(pass_through), packet_tap_(node_.get()) {}
  // The node may outlive the face: it lets go of the face's frame sink.
  ~VideoDecoderNodeFace() override;

  void startNode() override { node_->start(); }
  void stopNode() override { node_->stop(); }
  int createReceivePipeline(const VideoReceivePipelineConfig& config) override;
  int destroyReceivePipeline() override {
    packet_tap_.release();
    return node_->destroyReceivePipeline();
  }
  // Null while the node has no receive stream.
  IVideoReceiveStreamControl* receiveStream() override {
    return node_->receiveStream() != nullptr ? &packet_tap_ : nullptr;
  }
  void restartFromKeyFrame() override { node_->restartFromKeyFrame(); }
  int setRtcpSender(VideoPacketTransport* sender) override { return node_->setRtcpOutput(sender); }
  int setFrameOutput(webrtc::VideoFrameSink* output) override;
  // The first decoded frame's time is that of the first read that finds
  // decoded frames (the engine's figures keep no such time).
  bool getReceiveStats(VideoReceiveStreamStats* stats) override;
  bool usesCustomDecoder() override { return false; }
  // Pass-through nodes only (-4 otherwise); -2 for a null receiver. A
  // receiver removed is called no more once this returns.
  int addEncodedImageReceiver(IVideoEncodedImageReceiver* receiver) override;
  int removeEncodedImageReceiver(IVideoEncodedImageReceiver* receiver) override;
  void onEncodedVideoFrame(const uint8_t* data, size_t length,
                           const ReceivedEncodedFrameInfo& info) override;

 private:
  const std::shared_ptr<VideoDecoderNode> node_;
  const bool pass_through_;
  ReceiveStreamPacketTap packet_tap_;
  SynchronizedRenderTimes render_times_;
  commons::Mutex receivers_mutex_;
  std::vector<IVideoEncodedImageReceiver*> receivers_ GUARDED_BY(receivers_mutex_);
  // Major worker (the tracks read the statistics there).
  int64_t first_decoded_ms_ = 0;
};

// Installs the encoder, decoder and encoded-image node makers (replacing
// what was there) and the first-frame event bridge.
void installVideoNodeMakers();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_NODE_FACES_H_
