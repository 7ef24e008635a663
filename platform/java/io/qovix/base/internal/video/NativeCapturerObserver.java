package io.qovix.base.internal.video;

import io.qovix.base.VideoFrame;

/** Feeds a capturer's frames and state into a native track source. */
public class NativeCapturerObserver {
  private final long nativeSource;

  public NativeCapturerObserver(long nativeSource) {
    this.nativeSource = nativeSource;
  }

  public void onCapturerStarted(boolean success) {
    nativeCapturerStarted(nativeSource, success);
  }

  public void onCapturerStopped() {
    nativeCapturerStopped(nativeSource);
  }

  public void onFrameCaptured(VideoFrame frame) {
    VideoFrame.Buffer buffer = frame.getBuffer();
    nativeOnFrameCaptured(nativeSource, buffer.getWidth(), buffer.getHeight(),
        frame.getRotation(), frame.getTimestampNs(), buffer);
  }

  private static native void nativeCapturerStarted(long source, boolean success);
  private static native void nativeCapturerStopped(long source);
  private static native void nativeOnFrameCaptured(
      long source, int width, int height, int rotation, long timestampNs, VideoFrame.Buffer buffer);
}
