package io.qovix.base.internal.video;

import io.qovix.base.JavaI420Buffer;
import io.qovix.base.VideoFrame;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Turns a rotated frame upright for a local video track's encoder chain: the native rotator hands
 * each frame whose rotation is to be applied to doRotation and sends on what comes back. One
 * instance per rotator; doRotation runs on the track's data thread.
 */
public final class VideoFrameRotator {
  /** Frames turned upright by every rotator of the process. */
  public static final AtomicInteger rotatedFrames = new AtomicInteger();

  private volatile boolean disposed;

  public VideoFrameRotator() {}

  /**
   * A new frame of rotation 0 holding the picture turned by the input's rotation, or null (the
   * frame is dropped) when the buffer has no pixels to give. The caller releases both frames.
   */
  public VideoFrame doRotation(VideoFrame frame) {
    if (disposed || frame == null) return null;
    final int rotation = frame.getRotation();
    VideoFrame.Buffer buffer = frame.getBuffer();
    if (rotation == 0) {
      buffer.retain();
      return new VideoFrame(buffer, 0, frame.getTimestampNs());
    }
    if (rotation != 90 && rotation != 180 && rotation != 270) return null;
    VideoFrame.I420Buffer source = buffer.toI420();
    if (source == null) return null;
    try {
      final int width = source.getWidth();
      final int height = source.getHeight();
      final boolean quarter = rotation != 180;
      JavaI420Buffer upright =
          JavaI420Buffer.allocate(quarter ? height : width, quarter ? width : height);
      YuvHelper.nativeI420Rotate(source.getDataY(), source.getStrideY(), source.getDataU(),
          source.getStrideU(), source.getDataV(), source.getStrideV(), upright.getDataY(),
          upright.getStrideY(), upright.getDataU(), upright.getStrideU(), upright.getDataV(),
          upright.getStrideV(), width, height, rotation);
      rotatedFrames.incrementAndGet();
      return new VideoFrame(upright, 0, frame.getTimestampNs());
    } finally {
      source.release();
    }
  }

  /** After this every frame is dropped. */
  public void dispose() {
    disposed = true;
  }
}
