package io.qovix.rtc2.video;

import io.qovix.base.VideoFrame;
import io.qovix.rtc2.RtcConnection;

/** The application's raw video observer. */
public interface IVideoFrameObserver {
  boolean onCaptureVideoFrame(VideoFrame frame);

  boolean onRenderVideoFrame(int uid, RtcConnection connection, VideoFrame frame);

  int getVideoFormatPreference();

  int getRotationApplied();

  boolean getMirrorApplied();
}
