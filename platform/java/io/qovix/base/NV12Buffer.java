package io.qovix.base;

import java.nio.ByteBuffer;

/** Semi-planar 4:2:0 pixels (Y plane, then interleaved UV) in a direct buffer. */
public class NV12Buffer implements VideoFrame.Buffer {
  private final int width;
  private final int height;
  private final int stride;
  private final int sliceHeight;
  private final ByteBuffer buffer;
  private int refCount = 1;

  /** Refuses a stride, slice height or buffer too small for the picture. */
  public NV12Buffer(int width, int height, int stride, int sliceHeight, ByteBuffer buffer) {
    if (width <= 0 || height <= 0 || stride < width || sliceHeight < height || buffer == null) {
      throw new IllegalArgumentException("bad NV12 layout");
    }
    long needed = (long) stride * sliceHeight + (long) stride * ((height + 1) / 2);
    if (buffer.capacity() < needed) {
      throw new IllegalArgumentException("NV12 buffer too small: " + buffer.capacity());
    }
    this.width = width;
    this.height = height;
    this.stride = stride;
    this.sliceHeight = sliceHeight;
    this.buffer = buffer;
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
    nativeCropAndScale(cropX, cropY, cropWidth, cropHeight, scaleWidth, scaleHeight, buffer, width,
        height, stride, sliceHeight, out.getDataY(), out.getStrideY(), out.getDataU(),
        out.getStrideU(), out.getDataV(), out.getStrideV());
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
      int cropHeight, int scaleWidth, int scaleHeight, ByteBuffer src, int srcWidth,
      int srcHeight, int srcStride, int srcSliceHeight, ByteBuffer dstY, int dstStrideY,
      ByteBuffer dstU, int dstStrideU, ByteBuffer dstV, int dstStrideV);
}
