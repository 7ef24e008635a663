package io.qovix.base;

import java.nio.ByteBuffer;

/** Planar 4:2:0 pixels held in Java direct buffers. */
public class JavaI420Buffer implements VideoFrame.I420Buffer {
  private final int width;
  private final int height;
  private final ByteBuffer dataY;
  private final ByteBuffer dataU;
  private final ByteBuffer dataV;
  private final int strideY;
  private final int strideU;
  private final int strideV;
  private final Runnable releaseCallback;
  private int refCount = 1;
  /** How many buffers are still referenced; for leak checks. */
  public static int liveBuffers;

  private JavaI420Buffer(int width, int height, ByteBuffer dataY, int strideY, ByteBuffer dataU,
      int strideU, ByteBuffer dataV, int strideV, Runnable releaseCallback) {
    this.width = width;
    this.height = height;
    this.dataY = dataY;
    this.dataU = dataU;
    this.dataV = dataV;
    this.strideY = strideY;
    this.strideU = strideU;
    this.strideV = strideV;
    this.releaseCallback = releaseCallback;
    synchronized (JavaI420Buffer.class) {
      liveBuffers++;
    }
  }

  private static void checkPlane(String name, ByteBuffer plane, int stride, int rowWidth, int rows) {
    if (plane == null || !plane.isDirect()) {
      throw new IllegalArgumentException(name + " is not a direct buffer");
    }
    if (stride < rowWidth) {
      throw new IllegalArgumentException(name + " stride " + stride + " < " + rowWidth);
    }
    if ((long) stride * rows > plane.capacity()) {
      throw new IllegalArgumentException(name + " is too small: " + plane.capacity());
    }
  }

  /**
   * Wraps existing planes. Strides narrower than a row, or planes holding fewer than stride x
   * rows bytes, are refused: the natives would read past them.
   */
  public static JavaI420Buffer wrap(int width, int height, ByteBuffer dataY, int strideY,
      ByteBuffer dataU, int strideU, ByteBuffer dataV, int strideV, Runnable releaseCallback) {
    if (width <= 0 || height <= 0) {
      throw new IllegalArgumentException("bad size " + width + "x" + height);
    }
    final int chromaWidth = (width + 1) / 2;
    final int chromaHeight = (height + 1) / 2;
    checkPlane("dataY", dataY, strideY, width, height);
    checkPlane("dataU", dataU, strideU, chromaWidth, chromaHeight);
    checkPlane("dataV", dataV, strideV, chromaWidth, chromaHeight);
    return new JavaI420Buffer(width, height, dataY.slice(), strideY, dataU.slice(), strideU,
        dataV.slice(), strideV, releaseCallback);
  }

  public static JavaI420Buffer allocate(int width, int height) {
    final int chromaWidth = (width + 1) / 2;
    final int chromaHeight = (height + 1) / 2;
    return new JavaI420Buffer(width, height, ByteBuffer.allocateDirect(width * height), width,
        ByteBuffer.allocateDirect(chromaWidth * chromaHeight), chromaWidth,
        ByteBuffer.allocateDirect(chromaWidth * chromaHeight), chromaWidth, null);
  }

  @Override
  public int getWidth() {
    return width;
  }

  @Override
  public int getHeight() {
    return height;
  }

  @Override
  public ByteBuffer getDataY() {
    return dataY.slice();
  }

  @Override
  public ByteBuffer getDataU() {
    return dataU.slice();
  }

  @Override
  public ByteBuffer getDataV() {
    return dataV.slice();
  }

  @Override
  public int getStrideY() {
    return strideY;
  }

  @Override
  public int getStrideU() {
    return strideU;
  }

  @Override
  public int getStrideV() {
    return strideV;
  }

  @Override
  public VideoFrame.I420Buffer toI420() {
    retain();
    return this;
  }

  @Override
  public synchronized void retain() {
    refCount++;
  }

  @Override
  public void release() {
    boolean last;
    synchronized (this) {
      last = --refCount == 0;
    }
    if (last) {
      synchronized (JavaI420Buffer.class) {
        liveBuffers--;
      }
      if (releaseCallback != null) {
        releaseCallback.run();
      }
    }
  }

  public synchronized int refCountForTesting() {
    return refCount;
  }

  @Override
  public VideoFrame.Buffer cropAndScale(
      int cropX, int cropY, int cropWidth, int cropHeight, int scaleWidth, int scaleHeight) {
    return cropAndScaled(this, cropX, cropY, cropWidth, cropHeight, scaleWidth, scaleHeight);
  }

  /** Mirrored left to right as shown: rows reversed for 0 and 180, upside down for 90 and 270. */
  @Override
  public VideoFrame.Buffer mirror(int rotation) {
    return mirrored(this, rotation);
  }

  /**
   * Refuses a crop outside a width x height picture or an empty target: the natives would read
   * or write past the planes.
   */
  public static void checkCrop(int width, int height, int cropX, int cropY, int cropWidth,
      int cropHeight, int scaleWidth, int scaleHeight) {
    if (cropX < 0 || cropY < 0 || cropWidth <= 0 || cropHeight <= 0
        || cropX > width - cropWidth || cropY > height - cropHeight || scaleWidth <= 0
        || scaleHeight <= 0) {
      throw new IllegalArgumentException("bad crop " + cropX + "," + cropY + " " + cropWidth
          + "x" + cropHeight + " of " + width + "x" + height + " to " + scaleWidth + "x"
          + scaleHeight);
    }
  }

  /** The crop rectangle of `src` scaled into a new buffer. */
  public static JavaI420Buffer cropAndScaled(VideoFrame.I420Buffer src, int cropX, int cropY,
      int cropWidth, int cropHeight, int scaleWidth, int scaleHeight) {
    checkCrop(src.getWidth(), src.getHeight(), cropX, cropY, cropWidth, cropHeight, scaleWidth,
        scaleHeight);
    JavaI420Buffer out = allocate(scaleWidth, scaleHeight);
    nativeCropAndScaleI420(src.getDataY(), src.getStrideY(), src.getDataU(), src.getStrideU(),
        src.getDataV(), src.getStrideV(), cropX, cropY, cropWidth, cropHeight, out.dataY,
        out.strideY, out.dataU, out.strideU, out.dataV, out.strideV, scaleWidth, scaleHeight);
    return out;
  }

  /**
   * `src` mirrored for a frame of `rotation` degrees, so that the picture shown upright is
   * mirrored left to right; null for a rotation other than 0, 90, 180 or 270.
   */
  public static JavaI420Buffer mirrored(VideoFrame.I420Buffer src, int rotation) {
    if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270) return null;
    boolean quarter = rotation == 90 || rotation == 270;
    return flipped(src, !quarter, quarter);
  }

  /** A copy of `src` with its rows reversed (horizontal) and/or in reverse order (vertical). */
  public static JavaI420Buffer flipped(
      VideoFrame.I420Buffer src, boolean horizontal, boolean vertical) {
    int width = src.getWidth();
    int height = src.getHeight();
    JavaI420Buffer out = allocate(width, height);
    int chromaWidth = (width + 1) / 2;
    int chromaHeight = (height + 1) / 2;
    flipPlane(src.getDataY(), src.getStrideY(), out.dataY, out.strideY, width, height, horizontal,
        vertical);
    flipPlane(src.getDataU(), src.getStrideU(), out.dataU, out.strideU, chromaWidth, chromaHeight,
        horizontal, vertical);
    flipPlane(src.getDataV(), src.getStrideV(), out.dataV, out.strideV, chromaWidth, chromaHeight,
        horizontal, vertical);
    return out;
  }

  private static void flipPlane(ByteBuffer src, int srcStride, ByteBuffer dst, int dstStride,
      int width, int rows, boolean horizontal, boolean vertical) {
    byte[] row = new byte[width];
    ByteBuffer from = src.duplicate();
    ByteBuffer to = dst.duplicate();
    for (int r = 0; r < rows; r++) {
      from.position(r * srcStride);
      from.get(row, 0, width);
      if (horizontal) {
        for (int i = 0, j = width - 1; i < j; i++, j--) {
          byte swap = row[i];
          row[i] = row[j];
          row[j] = swap;
        }
      }
      to.position((vertical ? rows - 1 - r : r) * dstStride);
      to.put(row, 0, width);
    }
  }

  static native void nativeCropAndScaleI420(ByteBuffer srcY, int srcStrideY, ByteBuffer srcU,
      int srcStrideU, ByteBuffer srcV, int srcStrideV, int cropX, int cropY, int cropWidth,
      int cropHeight, ByteBuffer dstY, int dstStrideY, ByteBuffer dstU, int dstStrideU,
      ByteBuffer dstV, int dstStrideV, int scaleWidth, int scaleHeight);
}
