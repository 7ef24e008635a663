package io.qovix.base.internal.voiceengine;

/** Audio facts of the device, reported to the native audio manager. */
public class WebRtcAudioManager {
  private final long nativeAudioManager;

  WebRtcAudioManager(long nativeAudioManager) {
    this.nativeAudioManager = nativeAudioManager;
    nativeCacheAudioParameters(48000, 1, 1, nativeAudioManager);
  }

  private boolean init() {
    return true;
  }

  private void dispose() {}

  private boolean isLowLatencyOutputSupported() {
    return false;
  }

  private native void nativeCacheAudioParameters(
      int sampleRate, int outputChannels, int inputChannels, long nativeAudioManager);
}
