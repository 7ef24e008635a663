package io.qovix.testing;

import io.qovix.base.VideoFrame;
import io.qovix.rtc2.IAudioFrameObserver;
import io.qovix.rtc2.IMetadataObserver;
import io.qovix.rtc2.RtcConnection;
import io.qovix.rtc2.video.EncodedVideoFrameInfo;
import io.qovix.rtc2.video.IVideoEncodedImageReceiver;
import io.qovix.rtc2.video.IVideoFrameObserver;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.List;

/**
 * One object behind all four observer interfaces: it records each call as a
 * line, answers what the fields say, and for audio adds one to every byte
 * of the buffer (so tests see Java write in place).
 */
public class RecordingObservers implements IAudioFrameObserver, IMetadataObserver,
    IVideoFrameObserver, IVideoEncodedImageReceiver {
  public final List<String> calls = new ArrayList<>();
  public boolean answer;
  public int maxMetadataSize = 1024;
  public byte[] metadata;
  public int formatPreference = 1;
  public int rotationApplied;
  public boolean mirrorApplied;
  public boolean raise;

  private void check() {
    if (raise) {
      throw new IllegalStateException("observer failed on purpose");
    }
  }

  private boolean audio(String name, int uid, int type, int samples, int bytesPerSample,
      int channels, int rate, ByteBuffer buffer, long renderTimeMs, int avsync) {
    calls.add(name + " uid=" + uid + " type=" + type + " samples=" + samples + " bytes="
        + bytesPerSample + " channels=" + channels + " rate=" + rate + " capacity="
        + buffer.capacity() + " direct=" + buffer.isDirect() + " render=" + renderTimeMs
        + " sync=" + avsync);
    for (int i = 0; i < buffer.capacity(); i++) {
      buffer.put(i, (byte) (buffer.get(i) + 1));
    }
    check();
    return answer;
  }

  @Override
  public boolean onRecordAudioFrame(int type, int samples, int bytesPerSample, int channels,
      int rate, ByteBuffer buffer, long renderTimeMs, int avsync) {
    return audio("record", -1, type, samples, bytesPerSample, channels, rate, buffer,
        renderTimeMs, avsync);
  }

  @Override
  public boolean onPlaybackAudioFrame(int type, int samples, int bytesPerSample, int channels,
      int rate, ByteBuffer buffer, long renderTimeMs, int avsync) {
    return audio("playback", -1, type, samples, bytesPerSample, channels, rate, buffer,
        renderTimeMs, avsync);
  }

  @Override
  public boolean onMixedAudioFrame(int type, int samples, int bytesPerSample, int channels,
      int rate, ByteBuffer buffer, long renderTimeMs, int avsync) {
    return audio("mixed", -1, type, samples, bytesPerSample, channels, rate, buffer,
        renderTimeMs, avsync);
  }

  @Override
  public boolean onPlaybackAudioFrameBeforeMixing(int uid, int type, int samples,
      int bytesPerSample, int channels, int rate, ByteBuffer buffer, long renderTimeMs,
      int avsync) {
    return audio("beforeMixing", uid, type, samples, bytesPerSample, channels, rate, buffer,
        renderTimeMs, avsync);
  }

  @Override
  public int getMaxMetadataSize() {
    calls.add("getMaxMetadataSize");
    check();
    return maxMetadataSize;
  }

  @Override
  public byte[] onReadyToSendMetadata(long timeStampMs) {
    calls.add("onReadyToSendMetadata " + timeStampMs);
    check();
    return metadata;
  }

  @Override
  public void onMetadataReceived(byte[] buffer, int uid, long timeStampMs) {
    calls.add("onMetadataReceived " + new String(buffer) + " " + uid + " " + timeStampMs);
    check();
  }

  @Override
  public boolean onCaptureVideoFrame(VideoFrame frame) {
    calls.add("capture " + frame.getBuffer().getWidth() + "x" + frame.getBuffer().getHeight());
    check();
    return answer;
  }

  @Override
  public boolean onRenderVideoFrame(int uid, RtcConnection connection, VideoFrame frame) {
    calls.add("render " + uid + " " + connection.id + " " + frame.getBuffer().getWidth() + "x"
        + frame.getBuffer().getHeight());
    check();
    return answer;
  }

  @Override
  public int getVideoFormatPreference() {
    check();
    return formatPreference;
  }

  @Override
  public int getRotationApplied() {
    check();
    return rotationApplied;
  }

  @Override
  public boolean getMirrorApplied() {
    check();
    return mirrorApplied;
  }

  @Override
  public boolean OnEncodedVideoImageReceived(ByteBuffer buffer, EncodedVideoFrameInfo info) {
    StringBuilder bytes = new StringBuilder();
    for (int i = 0; i < buffer.capacity(); i++) {
      bytes.append((char) buffer.get(i));
    }
    calls.add("encoded " + bytes + " " + info);
    check();
    return answer;
  }
}
