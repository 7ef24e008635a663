package io.qovix.streaming;

import android.content.Context;

/** What a streaming kit is made with. */
public class StreamingContext {
  private final StreamingEventHandler eventHandler;
  private final String appId;
  private final Context context;
  private final boolean enableAudioStreaming;
  private final boolean enableVideoStreaming;
  private final AudioStreamConfiguration audioStreamConfiguration;
  private final VideoStreamConfiguration videoStreamConfiguration;

  public StreamingContext(StreamingEventHandler eventHandler, String appId, Context context,
      AudioStreamConfiguration audio, VideoStreamConfiguration video) {
    this(eventHandler, appId, context, true, true, audio, video);
  }

  public StreamingContext(StreamingEventHandler eventHandler, String appId, Context context,
      boolean enableAudioStreaming, boolean enableVideoStreaming, AudioStreamConfiguration audio,
      VideoStreamConfiguration video) {
    this.eventHandler = eventHandler;
    this.appId = appId;
    this.context = context;
    this.enableAudioStreaming = enableAudioStreaming;
    this.enableVideoStreaming = enableVideoStreaming;
    this.audioStreamConfiguration = audio;
    this.videoStreamConfiguration = video;
  }

  public Context getContext() { return context; }
  public StreamingEventHandler getEventHandler() { return eventHandler; }
  public String getAppId() { return appId; }
  public boolean isEnableAudioStreaming() { return enableAudioStreaming; }
  public boolean isEnableVideoStreaming() { return enableVideoStreaming; }
  public AudioStreamConfiguration getAudioStreamConfiguration() { return audioStreamConfiguration; }
  public VideoStreamConfiguration getVideoStreamConfiguration() { return videoStreamConfiguration; }
}
