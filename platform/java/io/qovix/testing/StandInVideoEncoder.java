package io.qovix.testing;

import io.qovix.base.VideoFrame;
import io.qovix.base.internal.video.CodecSpecificInfo;
import io.qovix.base.internal.video.EncodedImage;
import io.qovix.base.internal.video.VideoCodecStatus;
import io.qovix.base.internal.video.VideoEncoder;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.List;

/**
 * A plain-Java encoder: each frame becomes a fixed small access unit (H264: SPS, PPS and an IDR
 * slice with QP 30; VP8 and VP9: a few fixed bytes) stamped with the frame's capture time.
 * Statuses and output timing are set by the test.
 */
public class StandInVideoEncoder implements VideoEncoder {
  public static final byte[] H264_ACCESS_UNIT = {0, 0, 0, 1, 0x67, 0x42, (byte) 0xC0, 0x1F,
      (byte) 0xF4, (byte) 0xF2, 0, 0, 1, 0x68, (byte) 0xCE, 0x3C, (byte) 0x80, 0, 0, 1, 0x65,
      (byte) 0x88, (byte) 0x84, 0x01, 0x0A, (byte) 0x80};
  public static final byte[] VP8_FRAME = {0x10, 0x02, 0x00, (byte) 0x9d, 0x01, 0x2a, 0x10, 0x00,
      0x10, 0x00};

  public final String codecName;
  public final boolean hardware;
  public VideoCodecStatus initStatus = VideoCodecStatus.OK;
  public VideoCodecStatus encodeStatus = VideoCodecStatus.OK;
  public VideoCodecStatus releaseStatus = VideoCodecStatus.OK;
  public VideoCodecStatus rateStatus = VideoCodecStatus.OK;
  public boolean holdOutput;
  public Integer outputQp;
  public CodecSpecificInfo outputInfo;
  public byte[] outputBytes;
  public ScalingSettings scalingSettings = new ScalingSettings(false, null, null);
  public int initCalls;
  public int releaseCalls;
  public Settings lastSettings;
  public BitrateAllocation lastAllocation;
  public int lastFramerate;
  public short lastPacketLoss;
  public long lastRttMs;
  public EncodeInfo lastEncodeInfo;
  public CodecSpecificInfo lastInputInfo;
  public final List<Long> inputTimestampsNs = new ArrayList<>();
  /** Returned by createNativeVideoEncoder. */
  public long nativeEncoder;
  private Callback callback;
  private Thread outputThread;

  public StandInVideoEncoder(String codecName, boolean hardware) {
    this.codecName = codecName;
    this.hardware = hardware;
    this.outputBytes = codecName.equals("H264") ? H264_ACCESS_UNIT : VP8_FRAME;
  }

  @Override
  public long createNativeVideoEncoder() {
    return nativeEncoder;
  }

  @Override
  public boolean isHardwareEncoder() {
    return hardware;
  }

  @Override
  public VideoCodecStatus initEncode(Settings settings, Callback encodeCallback) {
    initCalls++;
    lastSettings = settings;
    callback = encodeCallback;
    return initStatus;
  }

  @Override
  public VideoCodecStatus release() {
    releaseCalls++;
    return releaseStatus;
  }

  @Override
  public VideoCodecStatus encode(VideoFrame frame, EncodeInfo info, CodecSpecificInfo codecInfo) {
    lastEncodeInfo = info;
    lastInputInfo = codecInfo;
    if (encodeStatus != VideoCodecStatus.OK) {
      return encodeStatus;
    }
    synchronized (this) {
      inputTimestampsNs.add(frame.getTimestampNs());
    }
    if (!holdOutput) {
      deliver(frame.getTimestampNs(), EncodedImage.FrameType.VideoFrameKey);
    }
    return VideoCodecStatus.OK;
  }

  /** Delivers the fixed output stamped `captureTimeNs` on the calling thread. */
  public void deliver(long captureTimeNs, EncodedImage.FrameType type) {
    ByteBuffer data = ByteBuffer.allocateDirect(outputBytes.length);
    data.put(outputBytes);
    data.rewind();
    callback.onEncodedFrame(
        new EncodedImage(data, 16, 16, captureTimeNs, type, 0, true, outputQp), outputInfo);
  }

  public void startOutputThread(final long[] timestampsNs) {
    outputThread = new Thread(() -> {
      for (long ts : timestampsNs) {
        deliver(ts, EncodedImage.FrameType.VideoFrameDelta);
      }
    }, "stand-in encoder output");
    outputThread.start();
  }

  public void joinOutputThread() throws InterruptedException {
    outputThread.join();
  }

  @Override
  public VideoCodecStatus setChannelParameters(short packetLoss, long roundTripTimeMs) {
    lastPacketLoss = packetLoss;
    lastRttMs = roundTripTimeMs;
    return rateStatus;
  }

  @Override
  public VideoCodecStatus setRateAllocation(BitrateAllocation allocation, int framerate) {
    lastAllocation = allocation;
    lastFramerate = framerate;
    return rateStatus;
  }

  @Override
  public ScalingSettings getScalingSettings() {
    return scalingSettings;
  }

  @Override
  public String getImplementationName() {
    return "StandInEncoder." + codecName;
  }
}
