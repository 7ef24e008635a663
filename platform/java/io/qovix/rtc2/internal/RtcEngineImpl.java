package io.qovix.rtc2.internal;

import io.qovix.rtc2.ChannelMediaOptions;
import io.qovix.rtc2.LeaveChannelOptions;
import io.qovix.rtc2.RtcConnection;
import io.qovix.rtc2.RtcEngineConfig;
import io.qovix.rtc2.UserInfo;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.List;

/**
 * Stand-in of the Java engine: it records the events the natives hand up
 * ("onEvent:13013:10" or "onEventEx:room:7:13013:10", "null" for a null
 * array) and keeps their bytes. Setting {@link #throwOnEvent} makes every
 * upcall raise after it is recorded.
 */
public class RtcEngineImpl {
  /** What the creation native answers: a result code and the native handle. */
  public static class InitResult {
    public final int result;
    public final long handle;

    public InitResult(int result, long handle) {
      this.result = result;
      this.handle = handle;
    }
  }

  private static final int KEPT_EVENTS = 1000;

  public final List<String> events = new ArrayList<>();
  public final List<byte[]> records = new ArrayList<>();
  public volatile boolean throwOnEvent;
  public long eventCount;

  /**
   * Every record of onEvent as "id:decoded text", and of onEventEx as "ex" + connection id +
   * ":id:decoded text", for awaitRecord.
   */
  public final List<String> decoded = new ArrayList<>();

  public synchronized void onEvent(int id, byte[] record) {
    eventCount++;
    // A benchmark hands up millions of events: keep the first ones only, or
    // the lists fill the heap and every later upcall fails.
    if (decoded.size() < KEPT_EVENTS) {
      decoded.add(id + ":" + io.qovix.testing.EventRecordReader.decode(id, record));
    }
    notifyAll();
    if (events.size() < KEPT_EVENTS) {
      events.add("onEvent:" + id + ":" + (record == null ? "null" : record.length));
      records.add(record);
    }
    if (throwOnEvent) {
      throw new IllegalStateException("onEvent failed on purpose");
    }
  }

  public synchronized void onEventEx(String channelId, int connectionId, int id, byte[] record) {
    eventCount++;
    if (decoded.size() < KEPT_EVENTS) {
      decoded.add(
          "ex" + connectionId + ":" + id + ":"
              + io.qovix.testing.EventRecordReader.decode(id, record));
    }
    notifyAll();
    if (events.size() < KEPT_EVENTS) {
      events.add(
          "onEventEx:" + channelId + ":" + connectionId + ":" + id + ":"
              + (record == null ? "null" : record.length));
      records.add(record);
    }
    if (throwOnEvent) {
      throw new IllegalStateException("onEventEx failed on purpose");
    }
  }

  /**
   * Waits at most timeoutMs for a record whose "id:decoded text" starts with
   * prefix; answers whether one came.
   */
  public synchronized boolean awaitRecord(String prefix, long timeoutMs)
      throws InterruptedException {
    long end = System.nanoTime() + timeoutMs * 1000000L;
    while (true) {
      for (String line : decoded) {
        if (line.startsWith(prefix)) {
          return true;
        }
      }
      long left = (end - System.nanoTime()) / 1000000L;
      if (left <= 0) {
        return false;
      }
      wait(left);
    }
  }

  /** Whether a record whose decoded line starts with prefix came; does not wait. */
  public synchronized boolean hasRecord(String prefix) {
    for (String line : decoded) {
      if (line.startsWith(prefix)) {
        return true;
      }
    }
    return false;
  }

  /** The decoded records so far, joined by newlines (for failure messages). */
  public synchronized String decodedText() {
    return String.join("\n", decoded);
  }

  public synchronized List<String> takeEvents() {
    List<String> copy = new ArrayList<>(events);
    events.clear();
    return copy;
  }

  /** The bare upcall of the event benchmark: the same work without records. */
  public void onBareEvent(int id, byte[] record) {
    eventCount++;
  }

  // The natives of the engine spine, as the SDK's Java engine declares them.
  public native InitResult nativeObjectInit(RtcEngineConfig config);

  public native int nativeDestroy(long handle);

  public native int nativeJoinChannel(
      long handle, String token, String channelId, String info, int uid);

  public native int nativeJoinChannel2(
      long handle, String token, String channelId, int uid, ChannelMediaOptions options);

  public native int nativeJoinChannelEx(long handle, String token, String channelId, int uid,
      ChannelMediaOptions options, RtcConnection connection);

  public native int nativeJoinChannelWithUserAccount(long handle, String token, String channelId,
      String userAccount, ChannelMediaOptions options);

  public native int nativeJoinChannelWithUserAccountEx(long handle, String token,
      String channelId, String userAccount, ChannelMediaOptions options,
      RtcConnection connection);

  public native int nativeUpdateChannelMediaOptions(
      long handle, ChannelMediaOptions options, int connectionId);

  public native int nativeLeaveChannel(long handle);

  public native int nativeLeaveChannelWithOptions(long handle, LeaveChannelOptions options);

  public native int nativeLeaveChannelEx(long handle, String channelId, int connectionId);

  public native int nativeSetEncryptionMode(long handle, String encryptionMode);

  public native int nativeSetEncryptionSecret(long handle, String secret);

  public native int nativeRegisterLocalUserAccount(
      long handle, String appId, String userAccount);

  public native UserInfo nativeGetUserInfoByUserAccount(
      long handle, String userAccount, int connectionId);

  public native UserInfo nativeGetUserInfoByUid(long handle, int uid, int connectionId);

  public native int nativeRenewToken(long handle, String token);

  public native int nativeSetParameters(long handle, String parameters);

  // The media natives an application's producer and observers use.
  public native int nativeSetExternalAudioSource(
      long handle, boolean enabled, int sampleRate, int channels, int sourceNumber);

  public native int nativePushExternalAudioFrameRawData(long handle, ByteBuffer data,
      long timestamp, int sampleRate, int bytesPerSample, int channels, int sourceId,
      int connectionId);

  public native int nativeSetExternalVideoSource(
      long handle, boolean enabled, boolean useTexture, boolean encoded);

  public native int nativePushExternalQovixVideoFrame(long handle, int format, byte[] buffer,
      int stride, int height, int cropLeft, int cropTop, int cropRight, int cropBottom,
      int rotation, long timestamp, int connectionId);

  public native int nativeRegisterVideoFrameObserver(long handle, Object observer);

  // The video natives of an application with a camera and a view.
  public native int nativeEnableVideo(long handle);

  public native int nativeSetClientRole(long handle, int role);

  public native int nativeStartPreview(long handle);

  public native int nativeStopPreview(long handle);

  public native int nativeSetupLocalVideo(long handle, android.view.View view, int renderMode);

  public native int nativeSetVideoEncoderConfiguration(long handle, int width, int height,
      int frameRate, int bitrate, int orientationMode, int degradationPreference,
      int connectionId);

  // The media player source natives.
  public native int nativeCreateMediaPlayerSource(long handle);

  public native int nativeMediaPlayerSourceOpen(long handle, int sourceId, String url, long startPos);

  public native int nativeMediaPlayerSourcePlay(long handle, int sourceId);

  public native int nativeMediaPlayerSourceGetState(long handle, int sourceId);

  public native int nativeMediaPlayerSourceDestroy(long handle, int sourceId);

  /** Joins as a broadcaster in the live profile, publishing audio, through Java. */
  public int joinAsBroadcaster(long handle, String token, String channelId, int uid) {
    ChannelMediaOptions options = new ChannelMediaOptions();
    options.publishAudioTrack = true;
    options.autoSubscribeAudio = true;
    options.enableAudioRecordingOrPlayout = true;
    options.clientRoleType = 1;
    options.channelProfile = 1;
    return nativeJoinChannel2(handle, token, channelId, uid, options);
  }

  /**
   * Joins as a broadcaster that publishes the pushed audio and video only (no microphone), after
   * switching both external sources on, through Java.
   */
  public int joinAsPushingBroadcaster(long handle, String channelId, int uid) {
    int audio = nativeSetExternalAudioSource(handle, true, 48000, 2, 1);
    int video = nativeSetExternalVideoSource(handle, true, false, false);
    if (audio != 0 || video != 0) {
      return audio != 0 ? audio : video;
    }
    ChannelMediaOptions options = new ChannelMediaOptions();
    options.publishCustomAudioTrack = true;
    options.publishCustomVideoTrack = true;
    options.clientRoleType = 1;
    options.channelProfile = 1;
    return nativeJoinChannel2(handle, null, channelId, uid, options);
  }

  /**
   * Joins a second connection to the channel as an audience that subscribes to all audio and
   * video; `connection` learns its id.
   */
  public int joinAsWatchingAudience(
      long handle, String channelId, int uid, RtcConnection connection) {
    ChannelMediaOptions options = new ChannelMediaOptions();
    options.autoSubscribeAudio = true;
    options.autoSubscribeVideo = true;
    options.enableAudioRecordingOrPlayout = true;
    options.clientRoleType = 2;
    options.channelProfile = 1;
    return nativeJoinChannelEx(handle, null, channelId, uid, options, connection);
  }

  /**
   * Joins as a broadcaster that publishes only the audio and video of media player source
   * `playerId`, through Java.
   */
  public int joinAsPlayerBroadcaster(long handle, String channelId, int uid, int playerId) {
    ChannelMediaOptions options = new ChannelMediaOptions();
    options.publishMediaPlayerAudioTrack = true;
    options.publishMediaPlayerVideoTrack = true;
    options.publishMediaPlayerId = playerId;
    options.clientRoleType = 1;
    options.channelProfile = 1;
    return nativeJoinChannel2(handle, null, channelId, uid, options);
  }

  /** Joins through Java, as the application would. */
  public int joinThroughJava(long handle, String token, String channelId, int uid) {
    return nativeJoinChannel(handle, token, channelId, null, uid);
  }
}
