package io.qovix.testing;

import java.nio.ByteBuffer;

/** VP8 and VP9 (libvpx) behind the MediaCodec encoder stand-in; natives from the test binary. */
public final class StandInVpxEngine {
  private StandInVpxEngine() {}

  /** codec: 1 VP8, 2 VP9 (the engine's numbering); 0 when libvpx refuses. */
  public static native long createEncoder(int codec, int width, int height, int kbps, int fps);

  /** Bytes written to output, 0 for a dropped frame, -1 on failure. */
  public static native int encode(
      long encoder, ByteBuffer input, int colorFormat, boolean key, ByteBuffer output);

  public static native boolean lastFrameWasKey(long encoder);

  /** The quantizer index libvpx used for the last frame (0-127 VP8, 0-255 VP9). */
  public static native int lastQp(long encoder);

  public static native void setRates(long encoder, int kbps, int fps);

  public static native void destroyEncoder(long encoder);
}
