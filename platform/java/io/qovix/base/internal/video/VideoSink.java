package io.qovix.base.internal.video;

import io.qovix.base.VideoFrame;

/** Receives frames; the frame is valid only during the call unless retained. */
public interface VideoSink {
  void onFrame(VideoFrame frame);
}
