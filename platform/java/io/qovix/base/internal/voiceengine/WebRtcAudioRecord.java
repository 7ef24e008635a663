package io.qovix.base.internal.voiceengine;

import java.nio.ByteBuffer;

/**
 * Audio capture off Android: a thread reads the WAV file named by {@link #inputWavPath} and hands
 * it to the native recorder one buffer at a time through the cached direct buffer. Paced in real
 * time, or (the default) as fast as the playout stand-in consumes: each buffer handed over lets
 * the playout thread take one buffer, and the next waits until it did. The static fields are the
 * test hooks.
 */
public class WebRtcAudioRecord {
  public static volatile String inputWavPath = null;
  public static volatile boolean realTime = false;
  // When not negative: the frames initRecording answers, and the buffer's capacity in bytes.
  public static volatile int framesOverride = -1;
  public static volatile int capacityOverride = -1;
  public static volatile boolean startResult = true;
  public static volatile boolean stopResult = true;
  public static volatile boolean throwOnStart = false;
  // What the native side asked for.
  public static volatile int lastAudioSource = -1;
  public static volatile int aecRequests = 0;
  public static volatile int nsRequests = 0;
  public static volatile boolean lastAecEnable = false;
  public static volatile int lastInitRate = 0;
  public static volatile int lastInitChannels = 0;
  public static volatile int buffersDelivered = 0;
  public static volatile WebRtcAudioRecord lastInstance = null;

  private static final AudioStandIn.End end = new AudioStandIn.End();

  private final long nativeAudioRecord;
  private ByteBuffer byteBuffer;
  private volatile boolean running = false;
  private Thread thread;

  WebRtcAudioRecord(long nativeAudioRecord) {
    this.nativeAudioRecord = nativeAudioRecord;
    lastInstance = this;
  }

  public static void resetForTesting() {
    inputWavPath = null;
    realTime = false;
    framesOverride = -1;
    capacityOverride = -1;
    startResult = true;
    stopResult = true;
    throwOnStart = false;
    lastAudioSource = -1;
    aecRequests = 0;
    nsRequests = 0;
    lastAecEnable = false;
    lastInitRate = 0;
    lastInitChannels = 0;
    buffersDelivered = 0;
    lastInstance = null;
    end.reset();
  }

  /** Waits until the recording thread has handed over the whole file; false on time-out. */
  public static boolean waitForEnd(long timeoutMs) throws InterruptedException {
    return end.await(timeoutMs);
  }

  /** Hands the current buffer over once, on the calling thread. */
  public void deliverOnceForTesting() {
    nativeDataIsRecorded(byteBuffer == null ? 0 : byteBuffer.capacity(), nativeAudioRecord);
  }

  private int initRecording(int sampleRate, int channels) {
    lastInitRate = sampleRate;
    lastInitChannels = channels;
    int frames = AudioStandIn.frames(framesOverride, sampleRate);
    byteBuffer = AudioStandIn.allocate(frames, channels, capacityOverride);
    nativeCacheDirectBufferAddress(byteBuffer, nativeAudioRecord);
    return frames;
  }

  private boolean startRecording() {
    if (throwOnStart) throw new IllegalStateException("recording refused by the stand-in");
    if (!startResult) return false;
    running = true;
    thread = new Thread(this::record, "AudioRecordJavaThread");
    thread.start();
    return true;
  }

  private boolean stopRecording() {
    if (!stopResult) return false;
    running = false;
    AudioStandIn.join(thread);
    thread = null;
    return true;
  }

  private boolean enableBuiltInAEC(boolean enable) {
    aecRequests++;
    lastAecEnable = enable;
    return true;
  }

  private boolean enableBuiltInNS(boolean enable) {
    nsRequests++;
    return enable;
  }

  private static int setAudioSource(int source) {
    lastAudioSource = source;
    return source == 7 ? 0 : -1;
  }

  private void record() {
    byte[] pcm = new byte[0];
    try {
      if (inputWavPath != null) pcm = WavFile.read(inputWavPath).pcm;
    } catch (java.io.IOException e) {
      System.err.println("WebRtcAudioRecord: " + e.getMessage());
    }
    int block = byteBuffer.capacity();
    long next = System.nanoTime();
    for (int at = 0; running && block > 0 && at < pcm.length; at += block) {
      byteBuffer.clear();
      int n = Math.min(block, pcm.length - at);
      byteBuffer.put(pcm, at, n);
      while (byteBuffer.hasRemaining()) byteBuffer.put((byte) 0);
      nativeDataIsRecorded(block, nativeAudioRecord);
      buffersDelivered++;
      if (realTime) {
        try {
          next = AudioStandIn.sleepTenMs(next);
        } catch (InterruptedException e) {
          return;
        }
      } else {
        WebRtcAudioTrack.recordedBlocks.offer(Boolean.TRUE);
        // In step: the next buffer once the playout stand-in played one (a
        // recording without playout goes on after a second).
        try {
          WebRtcAudioTrack.playedBlocks.tryAcquire(1, java.util.concurrent.TimeUnit.SECONDS);
        } catch (InterruptedException e) {
          return;
        }
      }
    }
    WebRtcAudioTrack.recordedBlocks.offer(Boolean.FALSE);
    end.signal();
  }

  private native void nativeCacheDirectBufferAddress(ByteBuffer buffer, long nativeAudioRecord);

  private native void nativeDataIsRecorded(int bytes, long nativeAudioRecord);
}
