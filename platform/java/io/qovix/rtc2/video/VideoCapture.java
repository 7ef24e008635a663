package io.qovix.rtc2.video;

import io.qovix.base.JavaI420Buffer;
import io.qovix.base.NV21Buffer;
import io.qovix.base.VideoFrame;
import io.qovix.base.internal.video.TextureBufferImpl;
import io.qovix.testing.StandInGl;
import java.nio.ByteBuffer;

/**
 * Stand-in of a capture device (the screen, or a camera through the
 * subclass). Once started, a Java thread pushes pattern frames of the
 * allocated size through the frame natives; tests also push frames of their
 * own and script failures and exceptions.
 */
public class VideoCapture {
  protected final long nativeModule;
  private final VideoCaptureFormat[] formats;
  public final boolean texture;

  public boolean allocateResult = true;
  public boolean startResult = true;
  /** When set, the next Java method called by native code throws. */
  public boolean throwOnNextCall;
  /** Frames the capture thread pushes after a start (then it ends). */
  public int framesToPush = 3;
  /**
   * When set, captures started afterwards behave as a live camera: pattern frames at the
   * allocated rate until stopped.
   */
  public static volatile boolean liveForTesting = false;
  /**
   * When set, the pattern is handed over as texture frames (StandInGl textures), as a camera
   * capturing into a surface texture does.
   */
  public static volatile boolean textureFramesForTesting = false;
  public int rotation;

  public int allocateCalls;
  public int startCalls;
  public int stopCalls;
  public int deallocateCalls;
  public int disposeCalls;
  public int allocatedWidth;
  public int allocatedHeight;
  public int allocatedFps;

  private volatile boolean running;
  private Thread thread;

  VideoCapture(long nativeModule, VideoCaptureFormat[] formats, boolean texture) {
    this.nativeModule = nativeModule;
    this.formats = formats;
    this.texture = texture;
  }

  protected void maybeThrow() {
    if (throwOnNextCall) {
      throwOnNextCall = false;
      throw new IllegalStateException("scripted capture failure");
    }
  }

  public synchronized boolean allocate(
      int width, int height, int fps, boolean unusedA, boolean unusedB) {
    maybeThrow();
    allocateCalls++;
    allocatedWidth = width;
    allocatedHeight = height;
    allocatedFps = fps;
    return allocateResult;
  }

  public synchronized boolean startCaptureMaybeAsync() {
    maybeThrow();
    startCalls++;
    if (!startResult) {
      return false;
    }
    running = true;
    final int pixelFormat = pixelFormatFor(allocatedWidth, allocatedHeight);
    final int width = allocatedWidth;
    final int height = allocatedHeight;
    final int count = framesToPush;
    final int frameRotation = rotation;
    final boolean live = liveForTesting;
    final long periodNs = 1_000_000_000L / Math.max(1, allocatedFps);
    thread = new Thread(() -> {
      long start = System.nanoTime();
      for (int i = 0; (live || i < count) && running; i++) {
        if (live) {
          // A camera delivers on its own clock, one frame a period.
          long due = start + i * periodNs;
          while (running && System.nanoTime() < due) {
            java.util.concurrent.locks.LockSupport.parkNanos(due - System.nanoTime());
          }
        }
        pushPattern(pixelFormat, width, height, frameRotation, i);
      }
    }, "VideoCaptureStandIn");
    thread.start();
    return true;
  }

  public void stopCaptureAndBlockUntilStopped() {
    Thread stopping;
    synchronized (this) {
      maybeThrow();
      stopCalls++;
      running = false;
      stopping = thread;
      thread = null;
    }
    if (stopping != null) {
      try {
        stopping.join();
      } catch (InterruptedException e) {
        Thread.currentThread().interrupt();
      }
    }
  }

  public synchronized void deallocate() {
    maybeThrow();
    deallocateCalls++;
  }

  public synchronized void dispose() {
    disposeCalls++;
  }

  private int pixelFormatFor(int width, int height) {
    if (formats != null) {
      for (VideoCaptureFormat format : formats) {
        if (format.width == width && format.height == height) {
          return format.pixelFormat;
        }
      }
    }
    return VideoCaptureFactory.FORMAT_I420;
  }

  /** Y rises along the row, U and V carry the frame index and the row. */
  private void pushPattern(int pixelFormat, int width, int height, int frameRotation, int index) {
    int chromaWidth = (width + 1) / 2;
    int chromaHeight = (height + 1) / 2;
    ByteBuffer y = ByteBuffer.allocateDirect(width * height);
    ByteBuffer u = ByteBuffer.allocateDirect(chromaWidth * chromaHeight);
    ByteBuffer v = ByteBuffer.allocateDirect(chromaWidth * chromaHeight);
    for (int row = 0; row < height; row++) {
      for (int col = 0; col < width; col++) {
        y.put((byte) (col + row + index));
      }
    }
    for (int row = 0; row < chromaHeight; row++) {
      for (int col = 0; col < chromaWidth; col++) {
        u.put((byte) (64 + index));
        v.put((byte) (128 + row));
      }
    }
    y.rewind();
    u.rewind();
    v.rewind();
    if (textureFramesForTesting) {
      JavaI420Buffer pixels =
          JavaI420Buffer.wrap(width, height, y, width, u, chromaWidth, v, chromaWidth, null);
      TextureBufferImpl texture = StandInGl.newTextureBuffer(pixels);
      pixels.release();
      deliverBuffer(texture, frameRotation, 1_000_000L * (index + 1));
      texture.release();
    } else if (pixelFormat == VideoCaptureFactory.FORMAT_NV21) {
      byte[] nv21 = new byte[width * height + 2 * chromaWidth * chromaHeight];
      y.get(nv21, 0, width * height);
      int at = width * height;
      for (int i = 0; i < chromaWidth * chromaHeight; i++) {
        nv21[at++] = v.get(i);
        nv21[at++] = u.get(i);
      }
      NV21Buffer buffer = new NV21Buffer(nv21, width, height);
      deliverBuffer(buffer, frameRotation, 1_000_000L * (index + 1));
      buffer.release();
    } else {
      deliverI420Planes(y, width, u, v, chromaWidth, 1, width, height, frameRotation);
    }
  }

  /** Hands a Java buffer to the native module (the native side retains it). */
  public void deliverBuffer(VideoFrame.Buffer buffer, int frameRotation, long timestampNs) {
    nativeOnFrameCaptured(nativeModule, 0, 0, frameRotation, timestampNs, buffer);
  }

  public void deliverI420Planes(ByteBuffer y, int strideY, ByteBuffer u, ByteBuffer v,
      int strideUv, int pixelStrideUv, int width, int height, int frameRotation) {
    nativeOnI420FrameAvailable(
        nativeModule, y, strideY, u, v, strideUv, pixelStrideUv, width, height, frameRotation);
  }

  public void reportError(int code, String message) {
    nativeOnError(nativeModule, code, message);
  }

  public void reportStarted() {
    nativeOnStarted(nativeModule);
  }

  public void reportFrameDropped() {
    nativeOnFrameDropped(nativeModule);
  }

  static native void nativeOnFrameCaptured(long nativeModule, int unusedA, int unusedB,
      int rotation, long timestampNs, VideoFrame.Buffer buffer);
  static native void nativeOnI420FrameAvailable(long nativeModule, ByteBuffer y, int strideY,
      ByteBuffer u, ByteBuffer v, int strideUv, int pixelStrideUv, int width, int height,
      int rotation);
  static native void nativeOnError(long nativeModule, int code, String message);
  static native void nativeOnFrameDropped(long nativeModule);
  static native void nativeOnStarted(long nativeModule);
}
