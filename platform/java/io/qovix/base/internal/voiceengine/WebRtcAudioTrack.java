package io.qovix.base.internal.voiceengine;

/** Audio playout (not driven off Android). */
public class WebRtcAudioTrack {
  private final long nativeAudioTrack;

  WebRtcAudioTrack(long nativeAudioTrack) {
    this.nativeAudioTrack = nativeAudioTrack;
  }

  private boolean initPlayout(int sampleRate, int channels) {
    return false;
  }
}
