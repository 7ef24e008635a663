package io.qovix.base;

/** A picture with its rotation and capture time; holds one reference of its buffer. */
public class VideoFrame {
  /** Pixels counted by references: the last release frees them. */
  public interface Buffer {
    int getWidth();

    int getHeight();

    I420Buffer toI420();

    void retain();

    void release();

    Buffer cropAndScale(
        int cropX, int cropY, int cropWidth, int cropHeight, int scaleWidth, int scaleHeight);

    /** A mirrored copy, or null when the buffer cannot mirror. */
    Buffer mirror(int rotation);
  }

  /** Planar 4:2:0 pixels in direct buffers. */
  public interface I420Buffer extends Buffer {
    java.nio.ByteBuffer getDataY();

    java.nio.ByteBuffer getDataU();

    java.nio.ByteBuffer getDataV();

    int getStrideY();

    int getStrideU();

    int getStrideV();
  }

  /** Pixels in a GL texture of the shared EGL context. */
  public interface TextureBuffer extends Buffer {
    /** External (a camera's or decoder's surface texture) or plain RGB texture. */
    enum Type {
      OES,
      RGB
    }

    Type getType();

    int getTextureId();
  }

  private final Buffer buffer;
  private final int rotation;
  private final long timestampNs;

  public VideoFrame(Buffer buffer, int rotation, long timestampNs) {
    if (buffer == null) {
      throw new IllegalArgumentException("buffer is null");
    }
    this.buffer = buffer;
    this.rotation = rotation;
    this.timestampNs = timestampNs;
  }

  public Buffer getBuffer() {
    return buffer;
  }

  public int getRotation() {
    return rotation;
  }

  public long getTimestampNs() {
    return timestampNs;
  }

  public void retain() {
    buffer.retain();
  }

  public void release() {
    buffer.release();
  }
}
