package io.qovix.testing;

import io.qovix.rtc2.IAudioFrameObserver;
import java.nio.ByteBuffer;

/** An audio observer that only counts frames and reads one byte of each. */
public class CountingAudioObserver implements IAudioFrameObserver {
  public long frames;
  public long firstBytes;

  private boolean count(ByteBuffer buffer) {
    frames++;
    firstBytes += buffer.get(0);
    return true;
  }

  @Override
  public boolean onRecordAudioFrame(int type, int samples, int bytesPerSample, int channels,
      int rate, ByteBuffer buffer, long renderTimeMs, int avsync) {
    return count(buffer);
  }

  @Override
  public boolean onPlaybackAudioFrame(int type, int samples, int bytesPerSample, int channels,
      int rate, ByteBuffer buffer, long renderTimeMs, int avsync) {
    return count(buffer);
  }

  @Override
  public boolean onMixedAudioFrame(int type, int samples, int bytesPerSample, int channels,
      int rate, ByteBuffer buffer, long renderTimeMs, int avsync) {
    return count(buffer);
  }

  @Override
  public boolean onPlaybackAudioFrameBeforeMixing(int uid, int type, int samples,
      int bytesPerSample, int channels, int rate, ByteBuffer buffer, long renderTimeMs,
      int avsync) {
    return count(buffer);
  }
}
