package io.qovix.testing;

import io.qovix.streaming.AudioStreamConfiguration;
import io.qovix.streaming.StreamingContext;
import io.qovix.streaming.VideoStreamConfiguration;
import io.qovix.streaming.internal.StreamingKitImpl;
import java.util.concurrent.locks.LockSupport;

/**
 * Pushes a moving test pattern and a 1 kHz tone through the streaming kit to an RTMP URL, paced
 * by the media clock as a live source is: 640x360 at 15 fps and 44.1 kHz mono in 10 ms frames.
 */
public class StreamingPushRun {
  public static final int WIDTH = 640;
  public static final int HEIGHT = 360;
  public static final int FPS = 15;
  public static final int RATE = 44100;

  /** Returns "ok" or what went wrong; the handler keeps the callbacks. */
  public static String push(String url, int seconds, RecordingStreamingHandler handler)
      throws InterruptedException {
    return pushEncoded(url, seconds, handler, 2);
  }

  /** The same with the video encoding mode given (2: software; others let hardware try). */
  public static String pushEncoded(String url, int seconds, RecordingStreamingHandler handler,
      int encodingMode) throws InterruptedException {
    StreamingContext context = new StreamingContext(handler, "demo", null,
        new AudioStreamConfiguration(RATE, 1, 48),
        new VideoStreamConfiguration(WIDTH, HEIGHT, FPS, 800, 0)
            .setVideoEncodingMode(encodingMode));
    StreamingKitImpl kit = new StreamingKitImpl(context);
    try {
      if (kit.setExternalVideoSource(true) != 0) return "setExternalVideoSource failed";
      if (kit.setExternalAudioSource(true) != 0) return "setExternalAudioSource failed";
      int started = kit.startStreaming(url);
      if (started != 0) return "startStreaming answered " + started;
      if (!handler.await("success", 15000)) return "no onStartStreamingSuccess";
      int second = kit.startStreaming(url);
      if (second != -3) return "a second start answered " + second;
      String failure = pushMedia(kit, seconds);
      if (failure != null) return failure;
      int stopped = kit.stopStreaming();
      if (stopped != 0) return "stopStreaming answered " + stopped;
      return "ok";
    } finally {
      kit.destroy();
    }
  }

  private static String pushMedia(StreamingKitImpl kit, int seconds) {
    byte[] frame = new byte[WIDTH * HEIGHT * 3 / 2];
    byte[] tone = new byte[RATE / 100 * 2];
    long start = System.nanoTime();
    long base = 100000;
    int samples = 0;
    int frames = 0;
    for (int ms = 0; ms < seconds * 1000; ms += 10) {
      // Wait for the media clock: a live source hands over 10 ms at a time.
      long due = start + ms * 1_000_000L;
      while (System.nanoTime() < due) LockSupport.parkNanos(due - System.nanoTime());
      for (int i = 0; i < RATE / 100; ++i, ++samples) {
        short value = (short) (8000 * Math.sin(2 * Math.PI * 1000 * samples / (double) RATE));
        tone[2 * i] = (byte) value;
        tone[2 * i + 1] = (byte) (value >> 8);
      }
      int audio = kit.pushExternalAudioFrame(tone, RATE / 100, 1, RATE, base + ms);
      if (audio != 0) return "pushExternalAudioFrame answered " + audio;
      if ((long) frames * 1000 / FPS <= ms) {
        pattern(frame, frames);
        int video = kit.pushExternalVideoFrame(frame, WIDTH, HEIGHT, base + frames * 1000L / FPS);
        if (video != 0) return "pushExternalVideoFrame answered " + video;
        ++frames;
      }
    }
    return null;
  }

  // Vertical bars that move with the frame number, on grey chroma.
  private static void pattern(byte[] frame, int index) {
    for (int y = 0; y < HEIGHT; ++y) {
      for (int x = 0; x < WIDTH; ++x) {
        frame[y * WIDTH + x] = (byte) ((((x + 4 * index) / 80) % 2) == 0 ? 200 : 40);
      }
    }
    for (int i = WIDTH * HEIGHT; i < frame.length; ++i) frame[i] = (byte) 128;
  }
}
