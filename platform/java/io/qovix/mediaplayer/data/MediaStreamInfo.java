package io.qovix.mediaplayer.data;

/** One stream of an opened media, as the Java media layer describes it. */
public class MediaStreamInfo {
  public static final int STREAM_TYPE_UNKNOWN = 0;
  public static final int STREAM_TYPE_VIDEO = 1;
  public static final int STREAM_TYPE_AUDIO = 2;
  public static final int STREAM_TYPE_SUBTITLE = 3;

  private int streamIndex;
  private int mediaStreamType;
  private String codecName;
  private String language;
  private int videoFrameRate;
  private int videoBitRate;
  private int videoWidth;
  private int videoHeight;
  private int audioSampleRate;
  private int audioChannels;
  private int audioBytesPerSample;
  private long duration;

  public MediaStreamInfo(int streamIndex, int mediaStreamType, String codecName, String language,
      int videoFrameRate, int videoBitRate, int videoWidth, int videoHeight, int audioSampleRate,
      int audioChannels, int audioBytesPerSample, long duration) {
    this.streamIndex = streamIndex;
    this.mediaStreamType = mediaStreamType;
    this.codecName = codecName;
    this.language = language;
    this.videoFrameRate = videoFrameRate;
    this.videoBitRate = videoBitRate;
    this.videoWidth = videoWidth;
    this.videoHeight = videoHeight;
    this.audioSampleRate = audioSampleRate;
    this.audioChannels = audioChannels;
    this.audioBytesPerSample = audioBytesPerSample;
    this.duration = duration;
  }

  public int getStreamIndex() {
    return streamIndex;
  }

  public int getMediaStreamType() {
    return mediaStreamType;
  }

  public String getCodecName() {
    return codecName;
  }

  public String getLanguage() {
    return language;
  }

  public int getVideoFrameRate() {
    return videoFrameRate;
  }

  public int getVideoBitRate() {
    return videoBitRate;
  }

  public int getVideoWidth() {
    return videoWidth;
  }

  public int getVideoHeight() {
    return videoHeight;
  }

  public int getAudioSampleRate() {
    return audioSampleRate;
  }

  public int getAudioChannels() {
    return audioChannels;
  }

  /** Bytes of one sample instant of all channels, as decoded. */
  public int getAudioBytesPerSample() {
    return audioBytesPerSample;
  }

  public long getDuration() {
    return duration;
  }
}
