package io.qovix.base.internal.video;

import io.qovix.base.JavaI420Buffer;
import io.qovix.base.VideoFrame;
import io.qovix.testing.StandInGl;

/**
 * A texture frame: the id of a texture of the shared EGL context (StandInGl here) with a
 * reference count; the last release runs the callback, which hands the texture back to its owner.
 */
public class TextureBufferImpl implements VideoFrame.TextureBuffer {
  /** Texture buffers still referenced; for leak checks. */
  public static int liveBuffers;

  private final int width;
  private final int height;
  private final Type type;
  private final int id;
  private final Runnable releaseCallback;
  private int refCount = 1;

  public TextureBufferImpl(int width, int height, Type type, int id, Runnable releaseCallback) {
    this.width = width;
    this.height = height;
    this.type = type;
    this.id = id;
    this.releaseCallback = releaseCallback;
    synchronized (TextureBufferImpl.class) {
      liveBuffers++;
    }
  }

  @Override
  public Type getType() {
    return type;
  }

  @Override
  public int getTextureId() {
    return id;
  }

  @Override
  public int getWidth() {
    return width;
  }

  @Override
  public int getHeight() {
    return height;
  }

  /** Reads the texture back; a texture deleted under a live buffer is the owner's fault. */
  @Override
  public VideoFrame.I420Buffer toI420() {
    JavaI420Buffer pixels = StandInGl.readPixels(id);
    if (pixels == null) throw new IllegalStateException("texture " + id + " was deleted");
    return pixels;
  }

  @Override
  public synchronized void retain() {
    refCount++;
  }

  @Override
  public void release() {
    boolean last;
    synchronized (this) {
      if (refCount <= 0) throw new IllegalStateException("texture buffer released too often");
      last = --refCount == 0;
    }
    if (!last) return;
    synchronized (TextureBufferImpl.class) {
      liveBuffers--;
    }
    if (releaseCallback != null) releaseCallback.run();
  }

  @Override
  public VideoFrame.Buffer cropAndScale(
      int cropX, int cropY, int cropWidth, int cropHeight, int scaleWidth, int scaleHeight) {
    VideoFrame.I420Buffer pixels = toI420();
    try {
      return pixels.cropAndScale(cropX, cropY, cropWidth, cropHeight, scaleWidth, scaleHeight);
    } finally {
      pixels.release();
    }
  }

  @Override
  public VideoFrame.Buffer mirror(int rotation) {
    return null;
  }
}
