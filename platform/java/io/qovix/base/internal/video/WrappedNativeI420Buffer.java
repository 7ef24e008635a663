package io.qovix.base.internal.video;

import io.qovix.base.JavaI420Buffer;
import io.qovix.base.VideoFrame;
import io.qovix.base.internal.JniCommon;
import java.nio.ByteBuffer;

/** A Java view of native I420 planes; keeps the native buffer alive while referenced. */
public class WrappedNativeI420Buffer implements VideoFrame.I420Buffer {
  private final int width;
  private final int height;
  private final ByteBuffer dataY;
  private final int strideY;
  private final ByteBuffer dataU;
  private final int strideU;
  private final ByteBuffer dataV;
  private final int strideV;
  private final long nativeBuffer;
  private int refCount = 1;

  WrappedNativeI420Buffer(int width, int height, ByteBuffer dataY, int strideY, ByteBuffer dataU,
      int strideU, ByteBuffer dataV, int strideV, long nativeBuffer) {
    this.width = width;
    this.height = height;
    this.dataY = dataY;
    this.strideY = strideY;
    this.dataU = dataU;
    this.strideU = strideU;
    this.dataV = dataV;
    this.strideV = strideV;
    this.nativeBuffer = nativeBuffer;
    JniCommon.nativeAddRef(nativeBuffer);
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
      JniCommon.nativeReleaseRef(nativeBuffer);
    }
  }

  @Override
  public VideoFrame.Buffer cropAndScale(
      int cropX, int cropY, int cropWidth, int cropHeight, int scaleWidth, int scaleHeight) {
    return JavaI420Buffer.cropAndScaled(
        this, cropX, cropY, cropWidth, cropHeight, scaleWidth, scaleHeight);
  }

  @Override
  public VideoFrame.Buffer mirror(int rotation) {
    return JavaI420Buffer.mirrored(this, rotation);
  }
}
