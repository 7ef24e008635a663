package io.qovix.testing;

import io.qovix.base.VideoFrame;
import io.qovix.streaming.VideoFilter;
import java.util.ArrayList;
import java.util.List;

/**
 * Keeps each frame's size as text. Mode "copy" answers a new frame over the same buffer, "drop"
 * answers null, "same" answers the frame it was given, "raise" throws.
 */
public class RecordingVideoFilter implements VideoFilter {
  public volatile String mode = "copy";
  private final List<String> frames = new ArrayList<>();

  @Override public VideoFrame process(VideoFrame frame) {
    synchronized (this) {
      frames.add(frame.getBuffer().getWidth() + "x" + frame.getBuffer().getHeight());
    }
    switch (mode) {
      case "drop":
        return null;
      case "same":
        return frame;
      case "raise":
        throw new IllegalStateException("filter raised");
      default:
        frame.getBuffer().retain();
        return new VideoFrame(frame.getBuffer(), frame.getRotation(), frame.getTimestampNs());
    }
  }

  public synchronized String frames() { return String.join(",", frames); }
}
