package io.qovix.testing;

import io.qovix.base.VideoFrame;
import io.qovix.rtc2.RtcConnection;
import io.qovix.rtc2.video.IVideoFrameObserver;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.List;

/**
 * A video frame observer for calls that run on the engine's threads: it keeps each rendered frame
 * as "uid connection WxH luma" (luma: the mean of the Y plane) and counts captured frames, and
 * lets the test thread ask how many frames one user has sent. It asks for I420 without rotation
 * or mirroring.
 */
public class RenderedFrames implements IVideoFrameObserver {
  private final List<String> rendered = new ArrayList<>();
  private int captured;

  @Override
  public synchronized boolean onCaptureVideoFrame(VideoFrame frame) {
    captured++;
    return true;
  }

  @Override
  public boolean onRenderVideoFrame(int uid, RtcConnection connection, VideoFrame frame) {
    VideoFrame.I420Buffer i420 = frame.getBuffer().toI420();
    String line;
    try {
      int width = i420.getWidth();
      int height = i420.getHeight();
      ByteBuffer y = i420.getDataY();
      long sum = 0;
      for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
          sum += y.get(row * i420.getStrideY() + column) & 0xff;
        }
      }
      long luma = width * height > 0 ? sum / ((long) width * height) : -1;
      line = uid + " " + connection.id + " " + width + "x" + height + " " + luma;
    } finally {
      i420.release();
    }
    synchronized (this) {
      rendered.add(line);
      notifyAll();
    }
    return true;
  }

  /**
   * Waits at most timeoutMs until `count` frames of `uid` were rendered; answers whether they
   * were.
   */
  public synchronized boolean awaitRendered(int uid, int count, long timeoutMs)
      throws InterruptedException {
    long end = System.nanoTime() + timeoutMs * 1000000L;
    while (renderedOf(uid) < count) {
      long left = (end - System.nanoTime()) / 1000000L;
      if (left <= 0) {
        return false;
      }
      wait(left);
    }
    return true;
  }

  @Override
  public int getVideoFormatPreference() {
    return 1;
  }

  @Override
  public int getRotationApplied() {
    return 0;
  }

  @Override
  public boolean getMirrorApplied() {
    return false;
  }

  /** The frames rendered of `uid` so far. */
  public synchronized int renderedOf(int uid) {
    int count = 0;
    for (String line : rendered) {
      if (line.startsWith(uid + " ")) {
        count++;
      }
    }
    return count;
  }

  /** Every rendered frame's line, joined by commas. */
  public synchronized String renderedText() {
    return String.join(",", rendered);
  }

  public synchronized int captured() {
    return captured;
  }
}
