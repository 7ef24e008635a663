package io.qovix.base.internal.video;

import io.qovix.base.JavaI420Buffer;
import io.qovix.base.VideoFrame;
import io.qovix.testing.StandInGl;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicIntegerArray;

/**
 * A texture frame: the id of a texture of the shared EGL context (StandInGl here) with a
 * reference count; the last release runs the callback, which hands the texture back to its owner.
 *
 * <p>As a GPU texture frame does, cropAndScale and mirror make no pixels: they answer a buffer
 * over the same texture with the transform applied (the part of the texture shown, flipped or
 * not, and the size it is shown at), which holds the texture while it lives. Only toI420 reads
 * pixels back, with the transform.
 */
public class TextureBufferImpl implements VideoFrame.TextureBuffer {
  /** What a buffer's transform holds; indexes of readBacks. */
  public static final int CROPPED_OR_SCALED = 1;
  public static final int MIRRORED = 2;

  /** Texture buffers still referenced; for leak checks. */
  public static int liveBuffers;
  /** Calls of the process's texture buffers, for checks of where pixel work happens. */
  public static final AtomicInteger cropAndScaleCalls = new AtomicInteger();
  public static final AtomicInteger mirrorCalls = new AtomicInteger();
  /** Read-backs (toI420) by the transform of the buffer read: 0 for an untouched texture. */
  public static final AtomicIntegerArray readBacks = new AtomicIntegerArray(4);

  private final int width;
  private final int height;
  private final Type type;
  private final int id;
  // The part of the texture shown, in texture pixels: a left edge right of the right edge is a
  // horizontal flip, a top edge below the bottom one a vertical flip.
  private final double left;
  private final double top;
  private final double right;
  private final double bottom;
  private final int transform;
  private final Runnable releaseCallback;
  private int refCount = 1;

  /** The whole `width` x `height` texture `id`, untransformed. */
  public TextureBufferImpl(int width, int height, Type type, int id, Runnable releaseCallback) {
    this(width, height, type, id, 0, 0, width, height, 0, releaseCallback);
  }

  private TextureBufferImpl(int width, int height, Type type, int id, double left, double top,
      double right, double bottom, int transform, Runnable releaseCallback) {
    this.width = width;
    this.height = height;
    this.type = type;
    this.id = id;
    this.left = left;
    this.top = top;
    this.right = right;
    this.bottom = bottom;
    this.transform = transform;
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

  /** What has been applied to the texture: CROPPED_OR_SCALED and MIRRORED bits. */
  public int getTransform() {
    return transform;
  }

  /**
   * Reads the texture back through the transform, as drawing it into a frame buffer of the
   * buffer's size would; a texture deleted under a live buffer is the owner's fault.
   */
  @Override
  public VideoFrame.I420Buffer toI420() {
    JavaI420Buffer pixels = StandInGl.readPixels(id);
    if (pixels == null) throw new IllegalStateException("texture " + id + " was deleted");
    int x = (int) Math.round(Math.min(left, right));
    int y = (int) Math.round(Math.min(top, bottom));
    int cropWidth = (int) Math.round(Math.max(left, right)) - x;
    int cropHeight = (int) Math.round(Math.max(top, bottom)) - y;
    JavaI420Buffer shown = pixels;
    if (x != 0 || y != 0 || cropWidth != pixels.getWidth() || cropHeight != pixels.getHeight()
        || width != pixels.getWidth() || height != pixels.getHeight()) {
      shown = JavaI420Buffer.cropAndScaled(pixels, x, y, cropWidth, cropHeight, width, height);
      pixels.release();
    }
    boolean horizontal = left > right;
    boolean vertical = top > bottom;
    if (horizontal || vertical) {
      JavaI420Buffer flipped = JavaI420Buffer.flipped(shown, horizontal, vertical);
      shown.release();
      shown = flipped;
    }
    readBacks.incrementAndGet(transform);
    return shown;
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

  /** The same texture showing the crop rectangle of this buffer at scaleWidth x scaleHeight. */
  @Override
  public VideoFrame.Buffer cropAndScale(
      int cropX, int cropY, int cropWidth, int cropHeight, int scaleWidth, int scaleHeight) {
    JavaI420Buffer.checkCrop(
        width, height, cropX, cropY, cropWidth, cropHeight, scaleWidth, scaleHeight);
    double perX = (right - left) / width;
    double perY = (bottom - top) / height;
    cropAndScaleCalls.incrementAndGet();
    return derived(scaleWidth, scaleHeight, left + cropX * perX, top + cropY * perY,
        left + (cropX + cropWidth) * perX, top + (cropY + cropHeight) * perY,
        transform | CROPPED_OR_SCALED);
  }

  /**
   * The same texture mirrored left to right as shown upright: flipped horizontally for rotations
   * 0 and 180, vertically for 90 and 270; null for any other rotation.
   */
  @Override
  public VideoFrame.Buffer mirror(int rotation) {
    if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270) return null;
    mirrorCalls.incrementAndGet();
    if (rotation == 90 || rotation == 270) {
      return derived(width, height, left, bottom, right, top, transform | MIRRORED);
    }
    return derived(width, height, right, top, left, bottom, transform | MIRRORED);
  }

  private TextureBufferImpl derived(int newWidth, int newHeight, double newLeft, double newTop,
      double newRight, double newBottom, int newTransform) {
    retain();
    return new TextureBufferImpl(newWidth, newHeight, type, id, newLeft, newTop, newRight,
        newBottom, newTransform, this::release);
  }
}
