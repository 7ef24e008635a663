package io.qovix.base.internal.voiceengine;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.Semaphore;
import java.util.concurrent.TimeUnit;

/**
 * Audio playout off Android: a thread asks the native player for one buffer at a time through the
 * cached direct buffer and appends it to the WAV file named by {@link #outputWavPath}, written when
 * playout ends. Paced in real time, or (the default) in step with the recording stand-in: one
 * buffer after each buffer it handed over, ending after the recording's end and {@link
 * #drainBuffers} more buffers. The static
 * fields are the test hooks.
 */
public class WebRtcAudioTrack {
  static final LinkedBlockingQueue<Boolean> recordedBlocks = new LinkedBlockingQueue<>();
  // One permit per buffer played in step with the recording.
  static final Semaphore playedBlocks = new Semaphore(0);

  public static volatile String outputWavPath = null;
  public static volatile boolean realTime = false;
  public static volatile int drainBuffers = 0;
  // When not negative: the frames of one buffer, and the buffer's capacity in bytes.
  public static volatile int bufferFrames = -1;
  public static volatile int capacityOverride = -1;
  public static volatile boolean initResult = true;
  public static volatile boolean startResult = true;
  public static volatile boolean stopResult = true;
  public static volatile int streamVolume = 5;
  public static volatile int maxStreamVolume = 15;
  public static volatile boolean setVolumeResult = true;
  // What the native side asked for.
  public static volatile int lastInitRate = 0;
  public static volatile int lastInitChannels = 0;
  public static volatile float lastInitFactor = 0f;
  public static volatile int buffersPlayed = 0;
  public static volatile WebRtcAudioTrack lastInstance = null;

  private static final AudioStandIn.End end = new AudioStandIn.End();

  private final long nativeAudioTrack;
  private ByteBuffer byteBuffer;
  private int sampleRate;
  private int channels;
  private volatile boolean running = false;
  private Thread thread;
  private final ByteArrayOutputStream played = new ByteArrayOutputStream();

  WebRtcAudioTrack(long nativeAudioTrack) {
    this.nativeAudioTrack = nativeAudioTrack;
    lastInstance = this;
  }

  public static void resetForTesting() {
    recordedBlocks.clear();
    playedBlocks.drainPermits();
    outputWavPath = null;
    realTime = false;
    drainBuffers = 0;
    bufferFrames = -1;
    capacityOverride = -1;
    initResult = true;
    startResult = true;
    stopResult = true;
    streamVolume = 5;
    maxStreamVolume = 15;
    setVolumeResult = true;
    lastInitRate = 0;
    lastInitChannels = 0;
    lastInitFactor = 0f;
    buffersPlayed = 0;
    lastInstance = null;
    end.reset();
  }

  /** Waits until playout has ended and its file is written; false on time-out. */
  public static boolean waitForEnd(long timeoutMs) throws InterruptedException {
    return end.await(timeoutMs);
  }

  /** Asks for one buffer on the calling thread and answers its bytes. */
  public byte[] pullOnceForTesting() {
    nativeGetPlayoutData(byteBuffer == null ? 0 : byteBuffer.capacity(), nativeAudioTrack);
    if (byteBuffer == null) return new byte[0];
    byte[] bytes = new byte[byteBuffer.capacity()];
    byteBuffer.clear();
    byteBuffer.get(bytes);
    return bytes;
  }

  private boolean initPlayout(int sampleRate, int channels, float bufferSizeFactor) {
    lastInitRate = sampleRate;
    lastInitChannels = channels;
    lastInitFactor = bufferSizeFactor;
    if (!initResult) return false;
    this.sampleRate = sampleRate;
    this.channels = channels;
    int frames = AudioStandIn.frames(bufferFrames, sampleRate);
    byteBuffer = AudioStandIn.allocate(frames, channels, capacityOverride);
    nativeCacheDirectBufferAddress(byteBuffer, nativeAudioTrack);
    return true;
  }

  private boolean startPlayout() {
    if (!startResult) return false;
    running = true;
    thread = new Thread(this::play, "AudioTrackJavaThread");
    thread.start();
    return true;
  }

  private boolean stopPlayout() {
    if (!stopResult) return false;
    running = false;
    AudioStandIn.join(thread);
    thread = null;
    return true;
  }

  private boolean setStreamVolume(int volume) {
    if (!setVolumeResult) return false;
    streamVolume = volume;
    return true;
  }

  private int getStreamMaxVolume() {
    return maxStreamVolume;
  }

  private int getStreamVolume() {
    return streamVolume;
  }

  private void playOne() {
    byteBuffer.clear();
    nativeGetPlayoutData(byteBuffer.capacity(), nativeAudioTrack);
    byte[] bytes = new byte[byteBuffer.capacity()];
    byteBuffer.clear();
    byteBuffer.get(bytes);
    played.write(bytes, 0, bytes.length);
    buffersPlayed++;
  }

  private void play() {
    long next = System.nanoTime();
    int drain = -1;
    try {
      while (running) {
        if (realTime) {
          playOne();
          next = AudioStandIn.sleepTenMs(next);
          continue;
        }
        if (drain < 0) {
          Boolean block = recordedBlocks.poll(100, TimeUnit.MILLISECONDS);
          if (block == null) continue;
          if (!block) {
            drain = drainBuffers;
            continue;
          }
        } else if (drain-- == 0) {
          break;
        }
        playOne();
        playedBlocks.release();
      }
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
    }
    try {
      if (outputWavPath != null) WavFile.write(outputWavPath, sampleRate, channels, played);
    } catch (IOException e) {
      System.err.println("WebRtcAudioTrack: " + e.getMessage());
    }
    end.signal();
  }

  private native void nativeCacheDirectBufferAddress(ByteBuffer buffer, long nativeAudioTrack);

  private native void nativeGetPlayoutData(int bytes, long nativeAudioTrack);
}
