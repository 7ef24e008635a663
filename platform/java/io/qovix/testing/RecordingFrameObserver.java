package io.qovix.testing;

import io.qovix.base.VideoFrame;
import io.qovix.streaming.VideoFrameObserver;
import java.util.ArrayList;
import java.util.List;

/** Keeps each observed frame as "width x height rotation" text. */
public class RecordingFrameObserver implements VideoFrameObserver {
  private final List<String> frames = new ArrayList<>();

  @Override public synchronized void onVideoFrame(VideoFrame frame) {
    frames.add(frame.getBuffer().getWidth() + "x" + frame.getBuffer().getHeight() + " "
        + frame.getRotation());
  }

  public synchronized String frames() { return String.join(",", frames); }
}
