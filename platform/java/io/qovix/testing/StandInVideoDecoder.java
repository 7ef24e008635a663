package io.qovix.testing;

import io.qovix.base.JavaI420Buffer;
import io.qovix.base.VideoFrame;
import io.qovix.base.internal.video.CodecSpecificInfo;
import io.qovix.base.internal.video.EncodedImage;
import io.qovix.base.internal.video.VideoCodecStatus;
import io.qovix.base.internal.video.VideoDecoder;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.List;

/**
 * A plain-Java decoder: each input becomes a patterned I420 picture (Y = 16 + row + column, U =
 * 64, V = 192) stamped with the input's capture time. Statuses and output timing are set by the
 * test: outputs may be held back and delivered later, in any order, or from another thread.
 */
public class StandInVideoDecoder implements VideoDecoder {
  public final String codecName;
  public VideoCodecStatus initStatus = VideoCodecStatus.OK;
  public VideoCodecStatus decodeStatus = VideoCodecStatus.OK;
  public VideoCodecStatus releaseStatus = VideoCodecStatus.OK;
  public boolean holdOutput;
  public Integer outputQp;
  public Integer decodeTimeMs;
  public CodecSpecificInfo outputInfo;
  public int initCalls;
  public int releaseCalls;
  public final List<Long> inputTimestampsNs = new ArrayList<>();
  public final List<byte[]> inputBytes = new ArrayList<>();
  public CodecSpecificInfo lastInputInfo;
  public EncodedImage lastImage;
  /** Returned by createNativeVideoDecoder. */
  public long nativeDecoder;
  public Settings lastSettings;
  private Callback callback;
  private Thread outputThread;

  public StandInVideoDecoder(String codecName) {
    this.codecName = codecName;
  }

  @Override
  public long createNativeVideoDecoder() {
    return nativeDecoder;
  }

  @Override
  public VideoCodecStatus initDecode(Settings settings, Callback decodeCallback) {
    initCalls++;
    lastSettings = settings;
    callback = decodeCallback;
    return initStatus;
  }

  @Override
  public VideoCodecStatus release() {
    releaseCalls++;
    return releaseStatus;
  }

  @Override
  public VideoCodecStatus decode(EncodedImage frame, DecodeInfo info, CodecSpecificInfo codecInfo) {
    lastInputInfo = codecInfo;
    lastImage = frame;
    if (decodeStatus != VideoCodecStatus.OK) {
      return decodeStatus;
    }
    ByteBuffer data = frame.buffer;
    byte[] copy = new byte[data.remaining()];
    data.duplicate().get(copy);
    synchronized (this) {
      inputBytes.add(copy);
      inputTimestampsNs.add(frame.captureTimeNs);
    }
    if (!holdOutput) {
      deliver(frame.captureTimeNs);
    }
    return VideoCodecStatus.OK;
  }

  /** Delivers one picture stamped `timestampNs` on the calling thread. */
  public void deliver(long timestampNs) {
    JavaI420Buffer buffer = JavaI420Buffer.allocate(4, 4);
    ByteBuffer y = buffer.getDataY();
    for (int row = 0; row < 4; ++row) {
      for (int col = 0; col < 4; ++col) {
        y.put(row * 4 + col, (byte) (16 + row + col));
      }
    }
    ByteBuffer u = buffer.getDataU();
    ByteBuffer v = buffer.getDataV();
    for (int i = 0; i < 4; ++i) {
      u.put(i, (byte) 64);
      v.put(i, (byte) 192);
    }
    VideoFrame frame = new VideoFrame(buffer, 0, timestampNs);
    callback.onDecodedFrame(frame, decodeTimeMs, outputQp, outputInfo);
    frame.release();
  }

  /** Delivers the given timestamps in order on a new thread; joined by joinOutputThread. */
  public void startOutputThread(final long[] timestampsNs) {
    outputThread = new Thread(() -> {
      for (long ts : timestampsNs) {
        deliver(ts);
      }
    }, "stand-in decoder output");
    outputThread.start();
  }

  public void joinOutputThread() throws InterruptedException {
    outputThread.join();
  }

  @Override
  public boolean getPrefersLateDecoding() {
    return true;
  }

  @Override
  public String getImplementationName() {
    return "StandInDecoder." + codecName;
  }
}
