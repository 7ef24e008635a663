package io.qovix.rtc2;

/** Stand-in of the leave options. */
public class LeaveChannelOptions {
  public boolean stopAudioMixing = true;
  public boolean stopMicrophoneRecording = true;

  public boolean isStopAudioMixing() {
    return stopAudioMixing;
  }

  public boolean isStopMicrophoneRecording() {
    return stopMicrophoneRecording;
  }
}
