package io.qovix.base.internal.video;

import io.qovix.base.VideoFrame;
import io.qovix.testing.StandInGl;
import io.qovix.testing.StandInH264Engine;
import java.nio.ByteBuffer;
import java.util.ArrayDeque;

/**
 * Stand-in of the MediaCodec decoder: H.264 is decoded by the test engine. In byte-buffer mode the
 * pictures are laid out in direct output buffers as planar (19) or NV12 (21) with the stride,
 * slice height and offset the test asks for; in surface mode they are rendered into the output
 * surface of a SurfaceTextureHelper and come out as texture frames. The static fields script the
 * codec for the next instance's calls.
 */
public class MediaCodecVideoDecoder {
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

  /** A decoded picture waiting in an output buffer. */
  public static class DecodedOutputBuffer {
    private final int index;
    private final int offset;
    private final int size;
    private final long presentationTimeStampMs;
    private final long timeStampMs;
    private final long ntpTimeStampMs;
    private final long decodeTimeMs;

    public DecodedOutputBuffer(int index, int offset, int size, long presentationTimeStampMs,
        long timeStampMs, long ntpTimeStampMs, long decodeTimeMs) {
      this.index = index;
      this.offset = offset;
      this.size = size;
      this.presentationTimeStampMs = presentationTimeStampMs;
      this.timeStampMs = timeStampMs;
      this.ntpTimeStampMs = ntpTimeStampMs;
      this.decodeTimeMs = decodeTimeMs;
    }

    int getIndex() { return index; }
    int getOffset() { return offset; }
    int getSize() { return size; }
    long getPresentationTimestampMs() { return presentationTimeStampMs; }
    long getTimestampMs() { return timeStampMs; }
    long getNtpTimestampMs() { return ntpTimeStampMs; }
    long getDecodeTimeMs() { return decodeTimeMs; }
  }

  /** A decoded picture rendered into a texture; a null buffer is a frame the codec dropped. */
  public static class DecodedTextureBuffer {
    private final VideoFrame.Buffer videoFrameBuffer;
    private final long presentationTimeStampMs;
    private final long timeStampMs;
    private final long ntpTimeStampMs;
    private final long decodeTimeMs;
    private final long frameDelayMs;

    public DecodedTextureBuffer(VideoFrame.Buffer videoFrameBuffer, long presentationTimeStampMs,
        long timeStampMs, long ntpTimeStampMs, long decodeTimeMs, long frameDelayMs) {
      this.videoFrameBuffer = videoFrameBuffer;
      this.presentationTimeStampMs = presentationTimeStampMs;
      this.timeStampMs = timeStampMs;
      this.ntpTimeStampMs = ntpTimeStampMs;
      this.decodeTimeMs = decodeTimeMs;
      this.frameDelayMs = frameDelayMs;
    }

    VideoFrame.Buffer getVideoFrameBuffer() { return videoFrameBuffer; }
    long getPresentationTimestampMs() { return presentationTimeStampMs; }
    long getTimeStampMs() { return timeStampMs; }
    long getNtpTimestampMs() { return ntpTimeStampMs; }
    long getDecodeTimeMs() { return decodeTimeMs; }
    long getFrameDelayMs() { return frameDelayMs; }
  }

  /** A picture decoded in surface mode, waiting to be rendered. */
  private static class PendingPicture {
    final int width;
    final int height;
    final ByteBuffer pixels;
    final long presentationTimeStampMs;
    final long timeStampMs;
    final long ntpTimeStampMs;
    final long decodeTimeMs;
    final long decodedAtNs;

    PendingPicture(int width, int height, ByteBuffer pixels, long presentationTimeStampMs,
        long timeStampMs, long ntpTimeStampMs, long decodeTimeMs) {
      this.width = width;
      this.height = height;
      this.pixels = pixels;
      this.presentationTimeStampMs = presentationTimeStampMs;
      this.timeStampMs = timeStampMs;
      this.ntpTimeStampMs = ntpTimeStampMs;
      this.decodeTimeMs = decodeTimeMs;
      this.decodedAtNs = System.nanoTime();
    }
  }

  // Script of the next calls (set by the tests before use).
  public static volatile int colorFormat = 19;
  /** 0: the picture width (planar: rounded up to even). */
  public static volatile int stride;
  /** 0: the picture height. */
  public static volatile int sliceHeight;
  public static volatile int outputOffset;
  /** >= 0: the size reported with every output instead of the real one. */
  public static volatile int reportedSize = -1;
  /** Capacity of each output buffer instead of the picture's bytes (-1: as needed). */
  public static volatile int outputCapacity = -1;
  public static volatile int inputCapacity = 1 << 20;
  public static volatile boolean failInit;
  public static volatile boolean throwInInit;
  public static volatile boolean throwInDequeueOutput;
  public static volatile boolean refuseQueue;
  /** Outputs are kept back: dequeueOutputBuffer answers null after its wait. */
  public static volatile boolean withholdOutputs;
  /** dequeueInputBuffer answers -1 this many times first. */
  public static volatile int busyInputs;
  /** Accept VP8 and VP9 at init (their inputs are then not decoded). */
  public static volatile boolean acceptAnyCodec;
  public static volatile boolean throwInDequeueTexture;
  /** Surface mode: this many next pictures come out dropped (no buffer). */
  public static volatile int dropTextures;

  // What the instances did.
  public static volatile int instances;
  public static volatile int initCalls;
  public static volatile int releaseCalls;
  public static volatile int resetCalls;
  public static volatile int queuedInputs;
  public static volatile int lastInitWidth;
  public static volatile int lastInitHeight;
  public static volatile long lastPresentationTimeUs;
  public static volatile int textureOutputs;

  private static final int INPUT_BUFFERS = 8;
  private static final int OUTPUT_BUFFERS = 8;

  private long engine;
  private VideoCodecType type;
  private ByteBuffer[] inputBuffers;
  private boolean[] inputBusy;
  private ByteBuffer[] outputBuffers;
  private boolean[] outputBusy;
  private final ArrayDeque<DecodedOutputBuffer> outputs = new ArrayDeque<>();
  private int width;
  private int height;
  private int currentStride;
  private int currentSliceHeight;
  private int currentColorFormat;
  private static volatile boolean nextUseSurface;
  private final boolean useSurface;
  private SurfaceTextureHelper textureHelper;
  private final ArrayDeque<PendingPicture> pictures = new ArrayDeque<>();

  public static void resetScript() {
    colorFormat = 19;
    stride = 0;
    sliceHeight = 0;
    outputOffset = 0;
    reportedSize = -1;
    outputCapacity = -1;
    inputCapacity = 1 << 20;
    failInit = false;
    throwInInit = false;
    throwInDequeueOutput = false;
    refuseQueue = false;
    withholdOutputs = false;
    busyInputs = 0;
    acceptAnyCodec = false;
    throwInDequeueTexture = false;
    dropTextures = 0;
    textureOutputs = 0;
    instances = 0;
    initCalls = 0;
    releaseCalls = 0;
    resetCalls = 0;
    queuedInputs = 0;
    lastInitWidth = 0;
    lastInitHeight = 0;
    lastPresentationTimeUs = 0;
  }

  public MediaCodecVideoDecoder() {
    instances++;
    useSurface = nextUseSurface;
  }

  static native long nativeCreateDecoder(String codec, boolean useSurface);

  /** The native decoder for `codec`; the caller owns it. */
  public static long createNativeDecoder(String codec) {
    return createNativeDecoder(codec, false);
  }

  /** The same, in surface mode when asked: decoded frames then come out as textures. */
  public static synchronized long createNativeDecoder(String codec, boolean useSurface) {
    nextUseSurface = useSurface;
    try {
      return nativeCreateDecoder(codec, useSurface);
    } finally {
      nextUseSurface = false;
    }
  }

  boolean initDecode(VideoCodecType type, int width, int height) {
    initCalls++;
    lastInitWidth = width;
    lastInitHeight = height;
    if (throwInInit) throw new IllegalStateException("scripted init failure");
    if (failInit) return false;
    if (type != VideoCodecType.VIDEO_CODEC_H264 && !acceptAnyCodec) return false;
    this.type = type;
    if (type == VideoCodecType.VIDEO_CODEC_H264) {
      engine = StandInH264Engine.createDecoder();
      if (engine == 0) return false;
    }
    inputBuffers = new ByteBuffer[INPUT_BUFFERS];
    inputBusy = new boolean[INPUT_BUFFERS];
    for (int i = 0; i < INPUT_BUFFERS; i++) {
      inputBuffers[i] = ByteBuffer.allocateDirect(inputCapacity);
    }
    setFormat(width, height);
    if (useSurface) {
      if (textureHelper != null) textureHelper.dispose();
      textureHelper = new SurfaceTextureHelper();
      textureHelper.surfaceFor(width, height);
    }
    return true;
  }

  private void setFormat(int width, int height) {
    this.width = width;
    this.height = height;
    currentColorFormat = colorFormat;
    int autoStride = colorFormat == 19 ? (width + 1) / 2 * 2 : width;
    currentStride = stride > 0 ? stride : autoStride;
    currentSliceHeight = sliceHeight > 0 ? sliceHeight : height;
    int bytes = outputOffset + currentStride * currentSliceHeight * 3 / 2 + currentStride;
    int capacity = outputCapacity >= 0 ? outputCapacity : bytes;
    outputBuffers = new ByteBuffer[OUTPUT_BUFFERS];
    outputBusy = new boolean[OUTPUT_BUFFERS];
    for (int i = 0; i < OUTPUT_BUFFERS; i++) {
      outputBuffers[i] = ByteBuffer.allocateDirect(Math.max(capacity, 1));
    }
    outputs.clear();
  }

  ByteBuffer[] getInputBuffers() {
    return inputBuffers;
  }

  ByteBuffer[] getOutputBuffers() {
    return outputBuffers;
  }

  int dequeueInputBuffer() {
    if (busyInputs > 0) {
      busyInputs--;
      return -1;
    }
    for (int i = 0; i < inputBusy.length; i++) {
      if (!inputBusy[i]) {
        inputBusy[i] = true;
        return i;
      }
    }
    return -1;
  }

  boolean queueInputBuffer(int index, int size, long presentationTimeUs, long timestamp,
      long ntpTimeStampMs) {
    if (refuseQueue) return false;
    queuedInputs++;
    lastPresentationTimeUs = presentationTimeUs;
    inputBusy[index] = false;
    if (type != VideoCodecType.VIDEO_CODEC_H264) return true;
    long start = System.nanoTime();
    int picture = StandInH264Engine.decode(engine, inputBuffers[index], size);
    if (picture <= 0) return picture == 0;
    int w = picture >>> 16;
    int h = picture & 0xffff;
    if (w != width || h != height) setFormat(w, h);
    if (useSurface) {
      // Rendered later, when the native side asks for the texture.
      int stride = (w + 1) / 2 * 2;
      int sliceHeight = (h + 1) / 2 * 2;
      ByteBuffer laidOut = ByteBuffer.allocateDirect(stride * sliceHeight * 3 / 2 + stride);
      if (!StandInH264Engine.copyPicture(engine, laidOut, 0, 19, stride, sliceHeight)) {
        return false;
      }
      int cw = (w + 1) / 2;
      int ch = (h + 1) / 2;
      ByteBuffer pixels = ByteBuffer.allocateDirect(StandInGl.i420Size(w, h));
      int u = stride * sliceHeight;
      int v = u + stride / 2 * (sliceHeight / 2);
      StandInGl.copyPlane(laidOut, 0, stride, pixels, 0, w, w, h);
      StandInGl.copyPlane(laidOut, u, stride / 2, pixels, w * h, cw, cw, ch);
      StandInGl.copyPlane(laidOut, v, stride / 2, pixels, w * h + cw * ch, cw, cw, ch);
      pictures.add(new PendingPicture(w, h, pixels, presentationTimeUs / 1000, timestamp,
          ntpTimeStampMs, (System.nanoTime() - start) / 1000000));
      return true;
    }
    int out = -1;
    for (int i = 0; i < outputBusy.length; i++) {
      if (!outputBusy[i]) {
        out = i;
        break;
      }
    }
    if (out < 0) return false;
    // A capacity the test shrank leaves the picture out; the native side must
    // notice from the geometry alone.
    if (outputBuffers[out].capacity()
            >= outputOffset + currentStride * currentSliceHeight * 3 / 2 + currentStride
        && !StandInH264Engine.copyPicture(engine, outputBuffers[out], outputOffset,
            currentColorFormat, currentStride, currentSliceHeight)) {
      return false;
    }
    outputBusy[out] = true;
    int size420 = currentStride * currentSliceHeight * 3 / 2;
    long decodeMs = (System.nanoTime() - start) / 1000000;
    outputs.add(new DecodedOutputBuffer(out, outputOffset,
        reportedSize >= 0 ? reportedSize : size420, presentationTimeUs / 1000, timestamp,
        ntpTimeStampMs, decodeMs));
    return true;
  }

  DecodedOutputBuffer dequeueOutputBuffer(int dequeueTimeoutMs) throws InterruptedException {
    if (throwInDequeueOutput) throw new IllegalStateException("scripted dequeue failure");
    if (withholdOutputs || outputs.isEmpty()) {
      if (dequeueTimeoutMs > 0) Thread.sleep(dequeueTimeoutMs);
      return null;
    }
    return outputs.poll();
  }

  DecodedTextureBuffer dequeueTextureBuffer(int dequeueTimeoutMs) throws InterruptedException {
    if (throwInDequeueTexture) throw new IllegalStateException("scripted texture failure");
    if (!useSurface) throw new IllegalStateException("not in surface mode");
    if (withholdOutputs || pictures.isEmpty()) {
      if (dequeueTimeoutMs > 0) Thread.sleep(dequeueTimeoutMs);
      return null;
    }
    PendingPicture p = pictures.poll();
    TextureBufferImpl texture = null;
    if (dropTextures > 0) {
      dropTextures--;
    } else if (textureHelper.surfaceFor(p.width, p.height) != null
        && textureHelper.render(p.pixels)) {
      texture = textureHelper.takeFrame();
    }
    if (texture != null) textureOutputs++;
    long delayMs = (System.nanoTime() - p.decodedAtNs) / 1000000;
    return new DecodedTextureBuffer(texture, p.presentationTimeStampMs, p.timeStampMs,
        p.ntpTimeStampMs, p.decodeTimeMs, texture == null ? 0 : delayMs);
  }

  void returnDecodedOutputBuffer(int index) {
    outputBusy[index] = false;
  }

  int getColorFormat() { return currentColorFormat; }
  int getWidth() { return width; }
  int getHeight() { return height; }
  int getStride() { return currentStride; }
  int getSliceHeight() { return currentSliceHeight; }

  void reset(int width, int height) {
    resetCalls++;
    setFormat(width, height);
  }

  void release() {
    releaseCalls++;
    if (engine != 0) StandInH264Engine.destroyDecoder(engine);
    engine = 0;
    inputBuffers = null;
    outputBuffers = null;
    outputs.clear();
    pictures.clear();
    if (textureHelper != null) textureHelper.dispose();
    textureHelper = null;
  }
}
