package io.qovix.streaming.internal;

import io.qovix.streaming.AudioStreamConfiguration;
import io.qovix.streaming.SnapshotCallback;
import io.qovix.streaming.StreamingContext;
import io.qovix.streaming.VideoFilter;
import io.qovix.streaming.VideoFrameObserver;
import io.qovix.streaming.VideoStreamConfiguration;
import java.nio.ByteBuffer;

/**
 * The Java face of the native streaming kit: every call goes to the native kit through the
 * handle made at construction; destroy() ends it.
 */
public class StreamingKitImpl {
  private long handle;

  /** Throws IllegalArgumentException when the kit cannot be initialised. */
  public StreamingKitImpl(StreamingContext context) {
    handle = nativeObjectInit(context);
  }

  public synchronized int destroy() {
    int result = nativeDestroy(handle);
    handle = 0;
    return result;
  }

  public int enableAudioRecording(boolean enabled) {
    return nativeEnableAudioRecording(handle, enabled);
  }
  public int enableVideoCapturing(boolean enabled) {
    return nativeEnableVideoCapturing(handle, enabled);
  }
  public int startStreaming(String url) { return nativeStartStreaming(handle, url); }
  public int stopStreaming() { return nativeStopStreaming(handle); }
  public int muteAudioStream(boolean muted) { return nativeMuteAudioStream(handle, muted); }
  public int muteVideoStream(boolean muted) { return nativeMuteVideoStream(handle, muted); }
  public int setAudioStreamConfiguration(AudioStreamConfiguration config) {
    return nativeSetAudioStreamConfiguration(handle, config);
  }
  public int setVideoStreamConfiguration(VideoStreamConfiguration config) {
    return nativeSetVideoStreamConfiguration(handle, config);
  }
  public int switchResolution(int width, int height) {
    return nativeSwitchResolution(handle, width, height);
  }
  public int switchCamera() { return nativeSwitchCamera(handle); }
  public int snapshot(SnapshotCallback callback) { return nativeSnapshot(handle, callback); }
  public int adjustRecordingSignalVolume(int volume) {
    return nativeAdjustRecordingSignalVolume(handle, volume);
  }
  public int setLogFile(String path) { return nativeSetLogFile(handle, path); }
  public int setLogFilter(int filter) { return nativeSetLogFilter(handle, filter); }
  public int setLogFileSize(int sizeInKBytes) { return nativeSetLogFileSize(handle, sizeInKBytes); }
  public int setExternalAudioSource(boolean enable) {
    return nativeSetExternalAudioSource(handle, enable);
  }
  public int setExternalVideoSource(boolean enable) {
    return nativeSetExternalVideoSource(handle, enable);
  }
  /** Y, U and V planes one after the other. */
  public int pushExternalVideoFrame(byte[] i420, int width, int height, long timestampMs) {
    return nativePushExternalVideoFrame(handle, i420, width, height, timestampMs);
  }
  /** Interleaved 16-bit little-endian samples. */
  public int pushExternalAudioFrame(byte[] pcm, int samplesPerChannel, int channels,
      int sampleRate, long timestampMs) {
    return nativePushExternalAudioFrame(
        handle, pcm, samplesPerChannel, channels, sampleRate, timestampMs);
  }

  /** The kit's camera, or null when it has none. */
  public CameraCapturerImpl getCameraCapturer() {
    long camera = nativeGetCameraCapturer(handle);
    return camera == 0 ? null : new CameraCapturerImpl(camera);
  }
  /** The kit's camera preview, or null when it has none. */
  public VideoPreviewRendererImpl getVideoPreviewRenderer() {
    long preview = nativeGetVideoPreviewRenderer(handle);
    return preview == 0 ? null : new VideoPreviewRendererImpl(preview);
  }
  /** Recorded audio is copied into `buffer` (direct) and announced through onAudioFrame. */
  public int enableAudioFrameCallback(ByteBuffer buffer, boolean enable) {
    return nativeEnableAudioFrameCallback(handle, buffer, enable);
  }
  public static String getSdkVersion() { return nativeGetSdkVersion(); }
  /** `data` is the platform's screen-capture permission; sides of at least 64. */
  public int startScreenCapture(Object data, int width, int height) {
    return nativestartScreenCapture(handle, data, width, height);
  }
  public void stopScreenCapture() { nativestopScreenCapture(handle); }
  public boolean addVideoFilter(VideoFilter filter) { return nativeAddVideoFilter(handle, filter); }
  public boolean removeVideoFilter(VideoFilter filter) {
    return nativeRemoveVideoFilter(handle, filter);
  }
  public int registerVideoFrameObserver(VideoFrameObserver observer) {
    return nativeRegisterVideoFrameObserver(handle, observer);
  }
  public void unregisterVideoFrameObserver(VideoFrameObserver observer) {
    nativeUnregisterVideoFrameObserver(handle, observer);
  }

  long handleForTesting() { return handle; }

  // The last recorded frame announced to this kit, as "samples rate channels bytes timestamp".
  private volatile String lastAudioFrame = "";
  private volatile int audioFrames;

  public String lastAudioFrame() { return lastAudioFrame; }
  public int audioFrames() { return audioFrames; }

  /** Recorded audio handed to Java; its samples are in the registered buffer. */
  static void onAudioFrame(Object kit, int samplesPerChannel, int sampleRate, int channels,
      int bytesPerSample, long timestamp) {
    StreamingKitImpl self = (StreamingKitImpl) kit;
    self.lastAudioFrame = samplesPerChannel + " " + sampleRate + " " + channels + " "
        + bytesPerSample + " " + timestamp;
    self.audioFrames++;
    if (timestamp == 99) throw new IllegalStateException("audio frame raised");
  }

  private native long nativeObjectInit(StreamingContext context);
  private native int nativeDestroy(long handle);
  private native int nativeEnableAudioRecording(long handle, boolean enabled);
  private native int nativeEnableVideoCapturing(long handle, boolean enabled);
  private native int nativeStartStreaming(long handle, String url);
  private native int nativeStopStreaming(long handle);
  private native int nativeMuteAudioStream(long handle, boolean muted);
  private native int nativeMuteVideoStream(long handle, boolean muted);
  private native int nativeSetAudioStreamConfiguration(long handle, AudioStreamConfiguration c);
  private native int nativeSetVideoStreamConfiguration(long handle, VideoStreamConfiguration c);
  private native int nativeSwitchResolution(long handle, int width, int height);
  private native int nativeSwitchCamera(long handle);
  private native int nativeSnapshot(long handle, SnapshotCallback callback);
  private native int nativeAdjustRecordingSignalVolume(long handle, int volume);
  private native int nativeSetLogFile(long handle, String path);
  private native int nativeSetLogFilter(long handle, int filter);
  private native int nativeSetLogFileSize(long handle, int size);
  private native int nativeSetExternalAudioSource(long handle, boolean enable);
  private native int nativeSetExternalVideoSource(long handle, boolean enable);
  private native int nativePushExternalVideoFrame(
      long handle, byte[] i420, int width, int height, long timestampMs);
  private native long nativeGetCameraCapturer(long handle);
  private native long nativeGetVideoPreviewRenderer(long handle);
  private native int nativeEnableAudioFrameCallback(long handle, ByteBuffer buffer, boolean enable);
  private static native String nativeGetSdkVersion();
  private native int nativestartScreenCapture(long handle, Object data, int width, int height);
  private native void nativestopScreenCapture(long handle);
  private native boolean nativeAddVideoFilter(long handle, VideoFilter filter);
  private native boolean nativeRemoveVideoFilter(long handle, VideoFilter filter);
  private native int nativeRegisterVideoFrameObserver(long handle, VideoFrameObserver observer);
  private native void nativeUnregisterVideoFrameObserver(long handle, VideoFrameObserver observer);
  private native int nativePushExternalAudioFrame(
      long handle, byte[] pcm, int samplesPerChannel, int channels, int sampleRate, long ts);
}
