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
    JavaI420Buffer out = allocate(scaleWidth, scaleHeight);
    nativeCropAndScaleI420(dataY, strideY, dataU, strideU, dataV, strideV, cropX, cropY,
        cropWidth, cropHeight, out.dataY, out.strideY, out.dataU, out.strideU, out.dataV,
        out.strideV, scaleWidth, scaleHeight);
    return out;
  }

  @Override
  public VideoFrame.Buffer mirror(int rotation) {
    return null;
  }

  static native void nativeCropAndScaleI420(ByteBuffer srcY, int srcStrideY, ByteBuffer srcU,
      int srcStrideU, ByteBuffer srcV, int srcStrideV, int cropX, int cropY, int cropWidth,
      int cropHeight, ByteBuffer dstY, int dstStrideY, ByteBuffer dstU, int dstStrideU,
      ByteBuffer dstV, int dstStrideV, int scaleWidth, int scaleHeight);
}
