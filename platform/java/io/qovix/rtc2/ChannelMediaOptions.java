package io.qovix.rtc2;

/** Stand-in of the channel media options the join natives read. */
public class ChannelMediaOptions {
  public boolean publishCameraTrack;
  public boolean publishScreenTrack;
  public boolean publishCustomAudioTrack;
  public boolean publishCustomVideoTrack;
  public boolean publishEncodedVideoTrack;
  public boolean publishAudioTrack;
  public boolean autoSubscribeAudio;
  public boolean autoSubscribeVideo;
  public boolean publishMediaPlayerAudioTrack;
  public boolean publishMediaPlayerVideoTrack;
  public int publishMediaPlayerId;
  public boolean enableAudioRecordingOrPlayout;
  public int clientRoleType;
  public int defaultVideoStreamType;
  public int channelProfile;
  /** When set, the getter of the channel profile raises. */
  public boolean failChannelProfile;

  public boolean isPublishCameraTrack() {
    return publishCameraTrack;
  }

  public boolean isPublishScreenTrack() {
    return publishScreenTrack;
  }

  public boolean isPublishCustomAudioTrack() {
    return publishCustomAudioTrack;
  }

  public boolean isPublishCustomVideoTrack() {
    return publishCustomVideoTrack;
  }

  public boolean isPublishEncodedVideoTrack() {
    return publishEncodedVideoTrack;
  }

  public boolean isPublishAudioTrack() {
    return publishAudioTrack;
  }

  public boolean isAutoSubscribeAudio() {
    return autoSubscribeAudio;
  }

  public boolean isAutoSubscribeVideo() {
    return autoSubscribeVideo;
  }

  public boolean isPublishMediaPlayerAudioTrack() {
    return publishMediaPlayerAudioTrack;
  }

  public boolean isPublishMediaPlayerVideoTrack() {
    return publishMediaPlayerVideoTrack;
  }

  public int getPublishMediaPlayerId() {
    return publishMediaPlayerId;
  }

  public boolean isEnableAudioRecordingOrPlayout() {
    return enableAudioRecordingOrPlayout;
  }

  public int getClientRoleType() {
    return clientRoleType;
  }

  public int getDefaultVideoStreamType() {
    return defaultVideoStreamType;
  }

  public int getChannelProfile() {
    if (failChannelProfile) {
      throw new IllegalStateException("getChannelProfile failed on purpose");
    }
    return channelProfile;
  }
}
