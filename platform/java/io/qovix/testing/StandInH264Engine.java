package io.qovix.testing;

import java.nio.ByteBuffer;

/** H.264 behind the MediaCodec stand-ins; the natives come from the test binary. */
public final class StandInH264Engine {
  private StandInH264Engine() {}

  public static native long createEncoder(int width, int height, int kbps, int fps);

  /** Bytes written to output, 0 for a skipped frame, -1 on failure. */
  public static native int encode(long encoder, ByteBuffer input, int colorFormat, boolean key,
      long timestampMs, ByteBuffer output);

  public static native boolean lastFrameWasKey(long encoder);

  public static native void setRates(long encoder, int kbps, int fps);

  public static native void destroyEncoder(long encoder);

  public static native long createDecoder();

  /** (width << 16) | height of a decoded picture, 0 for none, -1 on failure. */
  public static native int decode(long decoder, ByteBuffer input, int size);

  public static native boolean copyPicture(long decoder, ByteBuffer output, int offset,
      int colorFormat, int stride, int sliceHeight);

  public static native void destroyDecoder(long decoder);
}
