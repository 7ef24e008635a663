package io.qovix.streaming;

import io.qovix.base.VideoFrame;

/** Sees each captured frame of the stream; the frame is valid during the call only. */
public interface VideoFrameObserver {
  void onVideoFrame(VideoFrame frame);
}
