package io.qovix.base.internal.voiceengine;

/** Audio capture (not driven off Android). */
public class WebRtcAudioRecord {
  private final long nativeAudioRecord;

  WebRtcAudioRecord(long nativeAudioRecord) {
    this.nativeAudioRecord = nativeAudioRecord;
  }

  private int initRecording(int sampleRate, int channels) {
    return -1;
  }
}
