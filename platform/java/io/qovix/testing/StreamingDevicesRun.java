package io.qovix.testing;

import android.content.Context;
import io.qovix.base.internal.voiceengine.WebRtcAudioRecord;
import io.qovix.rtc2.video.VideoCapture;
import io.qovix.rtc2.video.VideoCaptureFactory;
import io.qovix.rtc2.video.VideoCaptureFormat;
import io.qovix.streaming.AudioStreamConfiguration;
import io.qovix.streaming.StreamingContext;
import io.qovix.streaming.VideoStreamConfiguration;
import io.qovix.streaming.internal.StreamingKitImpl;

/**
 * Streams from the kit's own devices, as an application with a camera and a microphone does:
 * the camera stand-in captures a live pattern at 640x360 and 15 fps, the recorder stand-in plays
 * a WAV in real time; the stream runs until the WAV has been recorded.
 */
public class StreamingDevicesRun {
  public static final int WIDTH = 640;
  public static final int HEIGHT = 360;
  public static final int FPS = 15;

  /** Returns "ok" or what went wrong; the handler keeps the callbacks. */
  public static String stream(String url, String wavPath, RecordingStreamingHandler handler)
      throws InterruptedException {
    return streamCamera(url, wavPath, handler, null, false,
        new VideoStreamConfiguration(WIDTH, HEIGHT, FPS, 800, 0).setVideoEncodingMode(2));
  }

  /**
   * The same with the application's context (a `java` process needs one; a program embedding the
   * VM gives its folders natively), the camera's frames handed over as textures (or not) and the
   * stream's video as given; the camera captures 640x360 whatever the stream's size.
   */
  public static String streamCamera(String url, String wavPath, RecordingStreamingHandler handler,
      Context appContext, boolean textures, VideoStreamConfiguration video)
      throws InterruptedException {
    VideoCaptureFactory.setCamerasForTesting(new String[] {"front"},
        new VideoCaptureFormat[][] {
            {new VideoCaptureFormat(WIDTH, HEIGHT, VideoCaptureFactory.FORMAT_I420, FPS)}});
    VideoCapture.liveForTesting = true;
    VideoCapture.textureFramesForTesting = textures;
    WebRtcAudioRecord.resetForTesting();
    WebRtcAudioRecord.inputWavPath = wavPath;
    WebRtcAudioRecord.realTime = true;
    StreamingContext context = new StreamingContext(
        handler, "demo", appContext, new AudioStreamConfiguration(44100, 1, 48), video);
    StreamingKitImpl kit = new StreamingKitImpl(context);
    try {
      int camera = kit.enableVideoCapturing(true);
      if (camera != 0) return "enableVideoCapturing answered " + camera;
      int recording = kit.enableAudioRecording(true);
      if (recording != 0) return "enableAudioRecording answered " + recording;
      int started = kit.startStreaming(url);
      if (started != 0) return "startStreaming answered " + started;
      if (!handler.await("success", 15000)) return "no onStartStreamingSuccess";
      if (!WebRtcAudioRecord.waitForEnd(60000)) return "the microphone never reached the end";
      int stopped = kit.stopStreaming();
      if (stopped != 0) return "stopStreaming answered " + stopped;
      return "ok";
    } finally {
      kit.destroy();
      VideoCaptureFactory.resetForTesting();
      WebRtcAudioRecord.resetForTesting();
    }
  }
}
