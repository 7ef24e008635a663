package io.qovix.base.internal.voiceengine;

/**
 * Audio facts of the device, reported to the native audio manager from the constructor. Off
 * Android the facts are the static fields below, which tests set before the native side creates
 * the manager.
 */
public class WebRtcAudioManager {
  // Reported facts.
  public static volatile int sampleRate = 48000;
  public static volatile int outputChannels = 1;
  public static volatile int inputChannels = 1;
  public static volatile boolean hardwareAec = false;
  public static volatile boolean hardwareAgc = false;
  public static volatile boolean hardwareNs = false;
  public static volatile boolean lowLatencyOutput = false;
  public static volatile boolean lowLatencyInput = false;
  public static volatile boolean proAudio = false;
  public static volatile boolean aAudio = false;
  public static volatile int outputBufferSize = 960;
  public static volatile int inputBufferSize = 960;
  // Answers of the methods, and what they were asked.
  public static volatile boolean initResult = true;
  public static volatile boolean communicationMode = true;
  public static volatile int initCalls = 0;
  public static volatile int disposeCalls = 0;
  private static volatile boolean chatMode = false;

  private final long nativeAudioManager;

  WebRtcAudioManager(long nativeAudioManager) {
    this.nativeAudioManager = nativeAudioManager;
    nativeCacheAudioParameters(sampleRate, outputChannels, inputChannels, hardwareAec,
        hardwareAgc, hardwareNs, lowLatencyOutput, lowLatencyInput, proAudio, aAudio,
        outputBufferSize, inputBufferSize, nativeAudioManager);
  }

  /** Puts every fact and answer back to its default. */
  public static void resetForTesting() {
    sampleRate = 48000;
    outputChannels = 1;
    inputChannels = 1;
    hardwareAec = false;
    hardwareAgc = false;
    hardwareNs = false;
    lowLatencyOutput = false;
    lowLatencyInput = false;
    proAudio = false;
    aAudio = false;
    outputBufferSize = 960;
    inputBufferSize = 960;
    initResult = true;
    communicationMode = true;
    initCalls = 0;
    disposeCalls = 0;
    chatMode = false;
  }

  private boolean init() {
    initCalls++;
    return initResult;
  }

  private void dispose() {
    disposeCalls++;
  }

  private boolean isCommunicationModeEnabled() {
    return communicationMode;
  }

  private boolean isDeviceBlacklistedForOpenSLESUsage() {
    return false;
  }

  private boolean isLowLatencyOutputSupported() {
    return lowLatencyOutput;
  }

  private boolean enableChatMode(boolean enable) {
    chatMode = enable;
    return true;
  }

  private boolean getChatMode() {
    return chatMode;
  }

  private native void nativeCacheAudioParameters(int sampleRate, int outputChannels,
      int inputChannels, boolean hardwareAec, boolean hardwareAgc, boolean hardwareNs,
      boolean lowLatencyOutput, boolean lowLatencyInput, boolean proAudio, boolean aAudio,
      int outputBufferSize, int inputBufferSize, long nativeAudioManager);
}
