package io.qovix.rtc2;

import java.nio.ByteBuffer;

/** The application's raw audio observer; buffers are valid during the call only. */
public interface IAudioFrameObserver {
  boolean onRecordAudioFrame(int type, int samplesPerChannel, int bytesPerSample, int channels,
      int samplesPerSec, ByteBuffer buffer, long renderTimeMs, int avsyncType);

  boolean onPlaybackAudioFrame(int type, int samplesPerChannel, int bytesPerSample, int channels,
      int samplesPerSec, ByteBuffer buffer, long renderTimeMs, int avsyncType);

  boolean onMixedAudioFrame(int type, int samplesPerChannel, int bytesPerSample, int channels,
      int samplesPerSec, ByteBuffer buffer, long renderTimeMs, int avsyncType);

  boolean onPlaybackAudioFrameBeforeMixing(int uid, int type, int samplesPerChannel,
      int bytesPerSample, int channels, int samplesPerSec, ByteBuffer buffer, long renderTimeMs,
      int avsyncType);
}
