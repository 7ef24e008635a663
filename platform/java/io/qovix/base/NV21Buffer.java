package io.qovix.base;

import java.nio.ByteBuffer;

/** Camera-style semi-planar pixels (Y, then interleaved VU) in a byte array. */
public class NV21Buffer implements VideoFrame.Buffer {
  private final byte[] data;
  private final int width;
  private final int height;
  private int refCount = 1;

  /** Refuses an array too small for the picture. */
  public NV21Buffer(byte[] data, int width, int height) {
    if (data == null || width <= 0 || height <= 0
        || data.length < (long) width * height + (long) width * ((height + 1) / 2)) {
      throw new IllegalArgumentException("bad NV21 layout");
    }
    this.data = data;
    this.width = width;
    this.height = height;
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
  public VideoFrame.I420Buffer toI420() {
    return (VideoFrame.I420Buffer) cropAndScale(0, 0, width, height, width, height);
  }

  @Override
  public synchronized void retain() {
    refCount++;
  }

  @Override
  public synchronized void release() {
    refCount--;
  }

  @Override
  public VideoFrame.Buffer cropAndScale(
      int cropX, int cropY, int cropWidth, int cropHeight, int scaleWidth, int scaleHeight) {
    JavaI420Buffer.checkCrop(
        width, height, cropX, cropY, cropWidth, cropHeight, scaleWidth, scaleHeight);
    JavaI420Buffer out = JavaI420Buffer.allocate(scaleWidth, scaleHeight);
    nativeCropAndScale(cropX, cropY, cropWidth, cropHeight, scaleWidth, scaleHeight, data, width,
        height, out.getDataY(), out.getStrideY(), out.getDataU(), out.getStrideU(),
        out.getDataV(), out.getStrideV());
    return out;
  }

  /** Mirrored as JavaI420Buffer.mirror does, into a new I420 buffer. */
  @Override
  public VideoFrame.Buffer mirror(int rotation) {
    VideoFrame.I420Buffer pixels = toI420();
    try {
      return JavaI420Buffer.mirrored(pixels, rotation);
    } finally {
      pixels.release();
    }
  }

  public static native void nativeCropAndScale(int cropX, int cropY, int cropWidth,
      int cropHeight, int scaleWidth, int scaleHeight, byte[] src, int srcWidth, int srcHeight,
      ByteBuffer dstY, int dstStrideY, ByteBuffer dstU, int dstStrideU, ByteBuffer dstV,
      int dstStrideV);
}
