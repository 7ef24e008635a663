package io.qovix.base.internal.video;

import android.view.Surface;
import io.qovix.base.VideoFrame;
import io.qovix.testing.StandInGl;
import io.qovix.testing.StandInH264Engine;
import io.qovix.testing.StandInVpxEngine;
import java.nio.ByteBuffer;
import java.util.ArrayDeque;

/**
 * Stand-in of the MediaCodec encoder: H.264 through the test engine (OpenH264), VP8 and VP9
 * through libvpx, from input byte buffers in planar (19) or NV12 (21) layout, or in surface mode
 * from its input surface, on which texture frames are drawn. Output comes back through
 * dequeueOutputBuffer as direct buffers holding exactly one access unit. The static fields script the next calls; the
 * counters tell what the instances did.
 */
public class MediaCodecVideoEncoder {
  /** Codec type, by the engine's numbering (1 VP8, 2 VP9, 3 H.264). */
  public enum VideoCodecType {
    VIDEO_CODEC_UNKNOWN,
    VIDEO_CODEC_VP8,
    VIDEO_CODEC_VP9,
    VIDEO_CODEC_H264;

    static VideoCodecType fromNativeIndex(int nativeIndex) {
      return values()[nativeIndex];
    }
  }

  /** One finished output. */
  public static class OutputBufferInfo {
    public final int index;
    public final ByteBuffer buffer;
    public final boolean isKeyFrame;
    public final long presentationTimestampUs;

    public OutputBufferInfo(
        int index, ByteBuffer buffer, boolean isKeyFrame, long presentationTimestampUs) {
      this.index = index;
      this.buffer = buffer;
      this.isKeyFrame = isKeyFrame;
      this.presentationTimestampUs = presentationTimestampUs;
    }

    int getIndex() { return index; }
    ByteBuffer getBuffer() { return buffer; }
    boolean isKeyFrame() { return isKeyFrame; }
    long getPresentationTimestampUs() { return presentationTimestampUs; }
  }

  // Script of the next calls.
  public static volatile int colorFormat = 19;
  /** Input buffers this many bytes short of one picture. */
  public static volatile int inputShortBy;
  public static volatile boolean failInit;
  public static volatile boolean throwInInit;
  public static volatile boolean nullInputBuffers;
  /** Not Integer.MIN_VALUE: dequeueInputBuffer answers this. */
  public static volatile int dequeueInputResult = Integer.MIN_VALUE;
  public static volatile boolean throwInDequeueInput;
  /** Outputs are kept until the test lets them go. */
  public static volatile boolean withholdOutputs;
  /** The next output carries no start code. */
  public static volatile boolean corruptNextOutput;
  /** The next output answers index -1. */
  public static volatile boolean failNextOutput;
  public static volatile boolean refuseSetRates;
  public static volatile boolean refuseOutputRelease;
  /** Surface mode cannot be configured (no input surface). */
  public static volatile boolean failSurface;
  public static volatile boolean throwInEncodeFrame;
  public static volatile boolean throwInRelease;

  // What the instances did.
  public static volatile int instances;
  public static volatile int initCalls;
  public static volatile int releaseCalls;
  public static volatile int encodedInputs;
  public static volatile int encodeFrameCalls;
  public static volatile int setRatesCalls;
  public static volatile int lastInitKbps;
  public static volatile int lastInitFps;
  public static volatile int lastInitProfile;
  public static volatile boolean lastInitSurface;
  public static volatile int lastRatesKbps;
  public static volatile int lastRatesFps;
  public static volatile long lastPresentationTimeUs;
  public static volatile boolean lastKeyRequest;
  /** Frames drawn on an input surface (texture frames and others). */
  public static volatile int surfaceFrames;
  public static volatile int textureFrames;
  /** libvpx's quantizer index of each VP8 or VP9 output, in order (the first vpxOutputCount). */
  public static final int[] vpxOutputQps = new int[4096];
  public static volatile int vpxOutputCount;

  private static final int INPUT_BUFFERS = 4;

  private long engine;
  private VideoCodecType type;
  private int width;
  private int height;
  private int currentColorFormat;
  private ByteBuffer[] inputBuffers;
  private boolean[] inputBusy;
  private Surface inputSurface;
  private ByteBuffer encoded;
  private final ArrayDeque<OutputBufferInfo> outputs = new ArrayDeque<>();
  private final ArrayDeque<OutputBufferInfo> withheld = new ArrayDeque<>();
  private int nextOutputIndex;
  private int outstandingOutputs;

  public static void resetScript() {
    colorFormat = 19;
    inputShortBy = 0;
    failInit = false;
    throwInInit = false;
    nullInputBuffers = false;
    dequeueInputResult = Integer.MIN_VALUE;
    throwInDequeueInput = false;
    withholdOutputs = false;
    corruptNextOutput = false;
    failNextOutput = false;
    refuseSetRates = false;
    refuseOutputRelease = false;
    failSurface = false;
    throwInEncodeFrame = false;
    surfaceFrames = 0;
    textureFrames = 0;
    throwInRelease = false;
    instances = 0;
    initCalls = 0;
    releaseCalls = 0;
    encodedInputs = 0;
    encodeFrameCalls = 0;
    setRatesCalls = 0;
    lastInitKbps = 0;
    lastInitFps = 0;
    lastInitProfile = -1;
    lastInitSurface = false;
    lastRatesKbps = 0;
    lastRatesFps = 0;
    lastPresentationTimeUs = 0;
    lastKeyRequest = false;
    vpxOutputCount = 0;
  }

  /** The instance made last (tests reach the codec through it). */
  public static volatile MediaCodecVideoEncoder lastInstance;

  public MediaCodecVideoEncoder() {
    instances++;
    lastInstance = this;
  }

  static native long nativeCreateEncoder(VideoCodecInfo info, boolean hasEglContext);

  static native boolean nativeFillInputBuffer(long encoder, int inputBuffer, ByteBuffer dataY,
      int strideY, ByteBuffer dataU, int strideU, ByteBuffer dataV, int strideV);

  /** The native encoder for `info`; the caller owns it. */
  public static long createNativeEncoder(VideoCodecInfo info, boolean hasEglContext) {
    return nativeCreateEncoder(info, hasEglContext);
  }

  static boolean isTextureBuffer(VideoFrame.Buffer buffer) {
    return buffer instanceof VideoFrame.TextureBuffer;
  }

  boolean initEncode(VideoCodecType type, int profile, int width, int height, int kbps, int fps,
      boolean useSurface) {
    initCalls++;
    lastInitKbps = kbps;
    lastInitFps = fps;
    lastInitProfile = profile;
    lastInitSurface = useSurface;
    if (throwInInit) throw new IllegalStateException("scripted init failure");
    if (failInit) return false;
    if (useSurface && failSurface) return false;
    if (type == VideoCodecType.VIDEO_CODEC_H264) {
      engine = StandInH264Engine.createEncoder(width, height, Math.max(kbps, 1), fps);
    } else if (type == VideoCodecType.VIDEO_CODEC_VP8 || type == VideoCodecType.VIDEO_CODEC_VP9) {
      engine = StandInVpxEngine.createEncoder(type.ordinal(), width, height, Math.max(kbps, 1),
          Math.max(fps, 1));
    } else {
      return false;
    }
    if (engine == 0) return false;
    this.type = type;
    this.width = width;
    this.height = height;
    currentColorFormat = colorFormat;
    int pictureBytes = width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2);
    inputBuffers = new ByteBuffer[INPUT_BUFFERS];
    inputBusy = new boolean[INPUT_BUFFERS];
    for (int i = 0; i < INPUT_BUFFERS; i++) {
      inputBuffers[i] = ByteBuffer.allocateDirect(Math.max(pictureBytes - inputShortBy, 1));
    }
    if (useSurface) inputSurface = new Surface(width, height);
    encoded = ByteBuffer.allocateDirect(pictureBytes * 2 + 4096);
    outputs.clear();
    withheld.clear();
    outstandingOutputs = 0;
    return true;
  }

  ByteBuffer[] getInputBuffers() {
    return nullInputBuffers ? null : inputBuffers;
  }

  int getColorFormat() {
    return currentColorFormat;
  }

  int dequeueInputBuffer() {
    if (throwInDequeueInput) throw new IllegalStateException("scripted dequeue failure");
    if (dequeueInputResult != Integer.MIN_VALUE) return dequeueInputResult;
    for (int i = 0; i < INPUT_BUFFERS; i++) {
      if (!inputBusy[i]) {
        inputBusy[i] = true;
        return i;
      }
    }
    return -1;
  }

  boolean encodeBuffer(boolean isKeyframe, int inputBuffer, int size, long presentationTimestampUs) {
    inputBusy[inputBuffer] = false;
    return encode(inputBuffers[inputBuffer], currentColorFormat, isKeyframe,
        presentationTimestampUs);
  }

  boolean encodeFrame(long nativeEncoder, boolean isKeyframe, VideoFrame frame, int inputBuffer,
      long presentationTimestampUs) {
    encodeFrameCalls++;
    if (throwInEncodeFrame) throw new IllegalStateException("scripted encodeFrame failure");
    if (inputBuffer < 0) return encodeFromSurface(frame, isKeyframe, presentationTimestampUs);
    VideoFrame.I420Buffer i420 = frame.getBuffer().toI420();
    try {
      if (inputBuffer >= 0) {
        // Byte-buffer mode: the native side converts into the codec's buffer.
        inputBusy[inputBuffer] = false;
        if (!nativeFillInputBuffer(nativeEncoder, inputBuffer, i420.getDataY(), i420.getStrideY(),
                i420.getDataU(), i420.getStrideU(), i420.getDataV(), i420.getStrideV())) {
          return false;
        }
        return encode(inputBuffers[inputBuffer], currentColorFormat, isKeyframe,
            presentationTimestampUs);
      }
      return false;
    } finally {
      i420.release();
    }
  }

  /** Draws the frame on the input surface (a texture as it is, other buffers from their pixels). */
  private boolean encodeFromSurface(VideoFrame frame, boolean isKeyframe, long presentationUs) {
    if (inputSurface == null || !inputSurface.isValid()) return false;
    VideoFrame.Buffer buffer = frame.getBuffer();
    if (buffer.getWidth() != width || buffer.getHeight() != height) return false;
    if (buffer instanceof VideoFrame.TextureBuffer) {
      if (!inputSurface.drawTexture(((VideoFrame.TextureBuffer) buffer).getTextureId())) {
        return false;
      }
      textureFrames++;
    } else {
      VideoFrame.I420Buffer i420 = buffer.toI420();
      try {
        StandInGl.writeI420(inputSurface.pixels(), i420);
      } finally {
        i420.release();
      }
    }
    surfaceFrames++;
    return encode(inputSurface.pixels(), 19, isKeyframe, presentationUs);
  }

  private boolean encode(ByteBuffer input, int format, boolean key, long presentationTimestampUs) {
    lastPresentationTimeUs = presentationTimestampUs;
    lastKeyRequest = key;
    final boolean vpx = type != VideoCodecType.VIDEO_CODEC_H264;
    int size = vpx ? StandInVpxEngine.encode(engine, input, format, key, encoded)
                   : StandInH264Engine.encode(
                       engine, input, format, key, presentationTimestampUs / 1000, encoded);
    if (size < 0) return false;
    encodedInputs++;
    if (size == 0) return true;
    ByteBuffer out = ByteBuffer.allocateDirect(size);
    ByteBuffer bytes = encoded.duplicate();
    bytes.limit(size);
    out.put(bytes);
    if (corruptNextOutput) {
      corruptNextOutput = false;
      for (int i = 0; i < size; i++) out.put(i, (byte) 0x55);
    }
    out.rewind();
    if (vpx && vpxOutputCount < vpxOutputQps.length) {
      vpxOutputQps[vpxOutputCount] = StandInVpxEngine.lastQp(engine);
      vpxOutputCount = vpxOutputCount + 1;
    }
    boolean keyFrame = vpx ? StandInVpxEngine.lastFrameWasKey(engine)
                           : StandInH264Engine.lastFrameWasKey(engine);
    OutputBufferInfo info =
        new OutputBufferInfo(nextOutputIndex++, out, keyFrame, presentationTimestampUs);
    (withholdOutputs ? withheld : outputs).add(info);
    return true;
  }

  /** Lets every withheld output out. */
  public void releaseWithheldOutputs() {
    outputs.addAll(withheld);
    withheld.clear();
  }

  OutputBufferInfo dequeueOutputBuffer() {
    if (failNextOutput) {
      failNextOutput = false;
      return new OutputBufferInfo(-1, null, false, -1);
    }
    OutputBufferInfo info = outputs.poll();
    if (info != null) outstandingOutputs++;
    return info;
  }

  boolean releaseOutputBuffer(int index) {
    if (refuseOutputRelease) return false;
    outstandingOutputs--;
    return true;
  }

  boolean setRates(int kbps, int frameRate) {
    setRatesCalls++;
    lastRatesKbps = kbps;
    lastRatesFps = frameRate;
    if (refuseSetRates) return false;
    if (engine == 0) {
      return true;
    } else if (type == VideoCodecType.VIDEO_CODEC_H264) {
      StandInH264Engine.setRates(engine, Math.max(kbps, 1), Math.max(frameRate, 1));
    } else {
      StandInVpxEngine.setRates(engine, Math.max(kbps, 1), Math.max(frameRate, 1));
    }
    return true;
  }

  void release() {
    releaseCalls++;
    if (engine != 0 && type == VideoCodecType.VIDEO_CODEC_H264) {
      StandInH264Engine.destroyEncoder(engine);
    } else if (engine != 0) {
      StandInVpxEngine.destroyEncoder(engine);
    }
    engine = 0;
    if (inputSurface != null) inputSurface.release();
    inputSurface = null;
    if (throwInRelease) throw new IllegalStateException("scripted release failure");
  }
}
