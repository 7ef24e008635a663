package io.qovix.streaming;

import io.qovix.base.VideoFrame;

/** Turns each camera frame into the one streamed; null drops the frame. */
public interface VideoFilter {
  VideoFrame process(VideoFrame frame);
}
