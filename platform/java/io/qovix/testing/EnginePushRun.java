package io.qovix.testing;

import io.qovix.rtc2.internal.RtcEngineImpl;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.concurrent.locks.LockSupport;

/**
 * Pushes media through the engine's natives as an application's producer does, paced by the
 * media clock: a 440 Hz stereo tone at 48 kHz in 10 ms frames from one direct buffer, and a flat
 * I420 picture (luma LUMA, grey chroma) of WIDTH x HEIGHT at FPS, both to the main connection.
 */
public class EnginePushRun {
  public static final int WIDTH = 320;
  public static final int HEIGHT = 180;
  public static final int FPS = 15;
  public static final int RATE = 48000;
  public static final int CHANNELS = 2;
  public static final int LUMA = 180;
  private static final int I420_FORMAT = 1;

  /**
   * Pushes on the calling thread until `observer` has rendered `frames` frames of `uid` and the
   * engine holds a record starting with `record`, or `limitMs` passed. Answers "ok", or the first
   * push that was refused, or what did not come.
   */
  public static String push(RtcEngineImpl engine, long handle, RenderedFrames observer, int uid,
      int frames, String record, long limitMs) {
    final int samples = RATE / 100;
    final int bytesPerSample = 2 * CHANNELS;
    ByteBuffer tone =
        ByteBuffer.allocateDirect(samples * bytesPerSample).order(ByteOrder.LITTLE_ENDIAN);
    byte[] picture = new byte[WIDTH * HEIGHT * 3 / 2];
    for (int i = 0; i < picture.length; ++i) {
      picture[i] = (byte) (i < WIDTH * HEIGHT ? LUMA : 128);
    }
    long start = System.nanoTime();
    long sample = 0;
    int pushed = 0;
    for (long ms = 0; ms < limitMs; ms += 10) {
      // A live source hands over 10 ms at a time.
      long due = start + ms * 1_000_000L;
      while (System.nanoTime() < due) {
        LockSupport.parkNanos(due - System.nanoTime());
      }
      for (int i = 0; i < samples; ++i, ++sample) {
        short value = (short) (8000 * Math.sin(2 * Math.PI * 440 * sample / (double) RATE));
        tone.putShort(i * bytesPerSample, value);
        tone.putShort(i * bytesPerSample + 2, value);
      }
      int audio = engine.nativePushExternalAudioFrameRawData(
          handle, tone, 0, RATE, bytesPerSample, CHANNELS, 0, 0);
      if (audio != 0) {
        return "the PCM push at " + ms + " ms answered " + audio;
      }
      if ((long) pushed * 1000 / FPS <= ms) {
        int video = engine.nativePushExternalQovixVideoFrame(
            handle, I420_FORMAT, picture, WIDTH, HEIGHT, 0, 0, 0, 0, 0, ms, 0);
        if (video != 0) {
          return "the I420 push at " + ms + " ms answered " + video;
        }
        ++pushed;
      }
      if (observer.renderedOf(uid) >= frames && engine.hasRecord(record)) {
        return "ok";
      }
    }
    return "after " + limitMs + " ms: " + observer.renderedOf(uid) + " frames of " + uid
        + " rendered, record " + record + (engine.hasRecord(record) ? "" : " not") + " heard";
  }
}
