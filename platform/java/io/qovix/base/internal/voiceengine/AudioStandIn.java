package io.qovix.base.internal.voiceengine;

import java.nio.ByteBuffer;

/** What the recording and playout stand-ins share: their buffer, their thread and their end. */
final class AudioStandIn {
  private AudioStandIn() {}

  /** The end of a stand-in's thread, which a test can wait on. */
  static final class End {
    private boolean ended = false;

    synchronized void reset() {
      ended = false;
    }

    synchronized void signal() {
      ended = true;
      notifyAll();
    }

    /** Waits until the end is signalled; false on time-out. */
    synchronized boolean await(long timeoutMs) throws InterruptedException {
      long deadline = System.currentTimeMillis() + timeoutMs;
      while (!ended) {
        long left = deadline - System.currentTimeMillis();
        if (left <= 0) return false;
        wait(left);
      }
      return true;
    }
  }

  /** The frames of one buffer: `override` when not negative, else 10 ms at `sampleRate`. */
  static int frames(int override, int sampleRate) {
    return override >= 0 ? override : sampleRate / 100;
  }

  /**
   * A direct buffer of `capacityOverride` bytes when not negative, else of `frames` x `channels`
   * 16-bit samples.
   */
  static ByteBuffer allocate(int frames, int channels, int capacityOverride) {
    return ByteBuffer.allocateDirect(
        capacityOverride >= 0 ? capacityOverride : frames * channels * 2);
  }

  /** Joins `thread` when there is one; an interruption is kept for the caller. */
  static void join(Thread thread) {
    if (thread == null) return;
    try {
      thread.join();
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
    }
  }

  /** Sleeps until 10 ms after `next` (a System.nanoTime value) and returns that time. */
  static long sleepTenMs(long next) throws InterruptedException {
    next += 10_000_000L;
    long wait = next - System.nanoTime();
    if (wait > 0) Thread.sleep(wait / 1_000_000L, (int) (wait % 1_000_000L));
    return next;
  }
}
