package io.qovix.streaming;

/** The audio of the pushed stream: sample rate, sample size, channels, AAC bitrate in kbps. */
public class AudioStreamConfiguration {
  private int sampleRateHz = 44100;
  private int bytesPerSample = 2;
  private int numberOfChannels = 1;
  private int bitrate = 48;

  public AudioStreamConfiguration() {}

  public AudioStreamConfiguration(int sampleRateHz, int numberOfChannels, int bitrate) {
    this.sampleRateHz = sampleRateHz;
    this.numberOfChannels = numberOfChannels;
    this.bitrate = bitrate;
  }

  public int getSampleRateHz() { return sampleRateHz; }
  public int getBytesPerSample() { return bytesPerSample; }
  public int getNumberOfChannels() { return numberOfChannels; }
  public int getBitrate() { return bitrate; }
}
