package io.qovix.rtc2.internal;

import io.qovix.mediaplayer.data.MediaStreamInfo;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ArrayBlockingQueue;
import java.util.concurrent.BlockingQueue;

/**
 * Stand-in of the application's media layer behind the native media player
 * source: ffprobe describes the media, and ffmpeg decodes its first audio
 * stream to 16-bit PCM at the stream's own rate and channel count, cut into
 * intervals of direct buffers that a reader thread queues ahead of the native
 * puller. Calls come from the native player worker; the reader thread only
 * fills the queue.
 */
public class SimpleMediaPlayerSource {
  /** One interval: PCM, or the end of the media, or a failed stream. */
  public static class SMPSIntervalData {
    private final ByteBuffer buffer;
    private final boolean endOfStream;
    private final boolean error;

    SMPSIntervalData(ByteBuffer buffer, boolean endOfStream, boolean error) {
      this.buffer = buffer;
      this.endOfStream = endOfStream;
      this.error = error;
    }

    public boolean isError() {
      return error;
    }

    public boolean isEndOfStream() {
      return endOfStream;
    }

    /** Null while no interval is ready yet. */
    public ByteBuffer getByteBuffer() {
      return buffer;
    }
  }

  // Test hooks: the method that throws once at its next call, how many of
  // the next intervals are handed over two bytes short, and how many
  // intervals later decoders queue ahead (about two seconds by default).
  static volatile String throwIn;
  static volatile int shortIntervals;
  static volatile int queueIntervals = 200;
  // The last object made, for measurements that watch its queue.
  static volatile SimpleMediaPlayerSource lastMade;

  private static final String PROTOCOLS = "file,http,https,tcp,tls,crypto";
  // Media up to a minute long is kept once decoded whole: loops and seeks
  // replay it instead of running ffmpeg again.
  private static final int CACHE_INTERVALS = 6000;

  private final int intervalMs;
  private String url;
  private final List<MediaStreamInfo> streams = new ArrayList<>();
  private long durationMs = -1;
  private int channels;
  private int sampleRate;
  private long startMs;
  private long handedOut;
  private Decoder decoder;
  // The whole media decoded from its start, and the next interval replayed
  // from it (-1 while a decoder delivers).
  private List<ByteBuffer> cache;
  private int replayAt = -1;

  public SimpleMediaPlayerSource(int intervalMs) {
    this.intervalMs = intervalMs;
    lastMade = this;
  }

  public synchronized int open(String url, long startPos) {
    maybeThrow("open");
    stopDecoder();
    cache = null;
    replayAt = -1;
    this.url = null;
    streams.clear();
    durationMs = -1;
    channels = 0;
    sampleRate = 0;
    if (url == null || url.isEmpty() || !probe(url)) return -1;
    this.url = url;
    if (channels > 0 && sampleRate > 0) startDecoder(Math.max(0, startPos));
    return 0;
  }

  public synchronized int getAudioChannels() {
    maybeThrow("getAudioChannels");
    return channels;
  }

  public synchronized int getAudioSampleRate() {
    maybeThrow("getAudioSampleRate");
    return sampleRate;
  }

  public synchronized int getBytesPerSample() {
    maybeThrow("getBytesPerSample");
    return 2 * channels;
  }

  public synchronized long getDuration() {
    maybeThrow("getDuration");
    return url == null ? -1 : durationMs;
  }

  public synchronized long getPlayPosition() {
    maybeThrow("getPlayPosition");
    return url == null ? -1 : startMs + handedOut * intervalMs;
  }

  public synchronized int getStreamCount() {
    maybeThrow("getStreamCount");
    return url == null ? -1 : streams.size();
  }

  public synchronized int seek(long positionMs) {
    maybeThrow("seek");
    if (url == null || channels == 0) return -1;
    stopDecoder();
    if (cache != null) {
      startMs = 0;
      replayAt = (int) Math.min(cache.size(), Math.max(0, positionMs) / intervalMs);
      handedOut = replayAt;
      return 0;
    }
    startDecoder(Math.max(0, positionMs));
    return 0;
  }

  public synchronized MediaStreamInfo getStreamInfo(int index) {
    maybeThrow("getStreamInfo");
    if (index < 0 || index >= streams.size()) return null;
    return streams.get(index);
  }

  public synchronized SMPSIntervalData acquireIntervalData() {
    maybeThrow("acquireIntervalData");
    ByteBuffer buffer;
    if (replayAt >= 0) {
      if (replayAt >= cache.size()) return new SMPSIntervalData(null, true, false);
      buffer = cache.get(replayAt++).duplicate();
    } else {
      Decoder current = decoder;
      if (current == null) return new SMPSIntervalData(null, false, true);
      // Read before the queue: the reader queues its last interval before it
      // says it finished.
      boolean finished = current.finished;
      buffer = current.queue.poll();
      if (buffer == null) {
        if (!finished) return new SMPSIntervalData(null, false, false);
        if (!current.failed && current.kept != null) cache = current.kept;
        return new SMPSIntervalData(null, !current.failed, current.failed);
      }
    }
    ++handedOut;
    if (shortIntervals > 0) {
      --shortIntervals;
      ByteBuffer cut = ByteBuffer.allocateDirect(buffer.capacity() - 2);
      buffer.limit(buffer.capacity() - 2);
      cut.put(buffer);
      buffer = cut;
    }
    return new SMPSIntervalData(buffer, false, false);
  }

  /** Intervals decoded and not yet handed out. */
  public synchronized int queuedIntervals() {
    if (replayAt >= 0) return cache.size() - replayAt;
    return decoder == null ? 0 : decoder.queue.size();
  }

  /**
   * Waits up to timeoutMs until count intervals are decoded ahead; false when
   * they are not (the media ended first, or the time ran out).
   */
  public boolean awaitQueued(int count, long timeoutMs) {
    Decoder current;
    synchronized (this) {
      if (replayAt >= 0) return cache.size() - replayAt >= count;
      current = decoder;
    }
    if (current == null) return false;
    long end = System.nanoTime() + timeoutMs * 1_000_000L;
    synchronized (current.progress) {
      while (current.queue.size() < count && !current.finished) {
        long left = end - System.nanoTime();
        if (left <= 0) return false;
        try {
          current.progress.wait(left / 1_000_000L + 1);
        } catch (InterruptedException e) {
          Thread.currentThread().interrupt();
          return false;
        }
      }
    }
    return current.queue.size() >= count;
  }

  public synchronized void dispose() {
    stopDecoder();
    url = null;
  }

  private static void maybeThrow(String method) {
    if (method.equals(throwIn)) {
      throwIn = null;
      throw new IllegalStateException("stand-in failure in " + method);
    }
  }

  private void startDecoder(long positionMs) {
    startMs = positionMs;
    handedOut = 0;
    int bytes = sampleRate * intervalMs / 1000 * channels * 2;
    List<String> command = new ArrayList<>(List.of("ffmpeg", "-hide_banner", "-nostdin",
        "-loglevel", "error", "-protocol_whitelist", PROTOCOLS, "-ss",
        String.format("%d.%03d", positionMs / 1000, positionMs % 1000), "-i", url, "-map",
        "0:a:0", "-f", "s16le", "-acodec", "pcm_s16le", "-"));
    replayAt = -1;
    decoder = new Decoder(command, bytes, positionMs == 0);
    decoder.start();
  }

  private void stopDecoder() {
    if (decoder != null) decoder.finish();
    decoder = null;
  }

  private boolean probe(String url) {
    byte[] out;
    try {
      Process process = new ProcessBuilder("ffprobe", "-hide_banner", "-loglevel", "error",
          "-protocol_whitelist", PROTOCOLS, "-of", "json", "-show_streams", "-show_format", "-i",
          url)
                            .redirectError(ProcessBuilder.Redirect.DISCARD)
                            .start();
      process.getOutputStream().close();
      out = readAll(process.getInputStream());
      if (process.waitFor() != 0) return false;
    } catch (IOException e) {
      return false;
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
      return false;
    }
    Object root;
    try {
      root = new Json(new String(out, StandardCharsets.UTF_8)).parse();
    } catch (IllegalArgumentException e) {
      return false;
    }
    if (!(root instanceof Map)) return false;
    Map<?, ?> format = asMap(((Map<?, ?>) root).get("format"));
    durationMs = millis(format.get("duration"));
    Object list = ((Map<?, ?>) root).get("streams");
    if (!(list instanceof List)) return false;
    for (Object item : (List<?>) list) {
      Map<?, ?> stream = asMap(item);
      String type = text(stream.get("codec_type"));
      int kind = "audio".equals(type) ? MediaStreamInfo.STREAM_TYPE_AUDIO
          : "video".equals(type)      ? MediaStreamInfo.STREAM_TYPE_VIDEO
          : "subtitle".equals(type)   ? MediaStreamInfo.STREAM_TYPE_SUBTITLE
                                      : MediaStreamInfo.STREAM_TYPE_UNKNOWN;
      int rate = (int) number(stream.get("sample_rate"));
      int streamChannels = (int) number(stream.get("channels"));
      if (kind == MediaStreamInfo.STREAM_TYPE_AUDIO && channels == 0) {
        channels = streamChannels;
        sampleRate = rate;
      }
      streams.add(new MediaStreamInfo((int) number(stream.get("index")), kind,
          text(stream.get("codec_name")), text(asMap(stream.get("tags")).get("language")),
          (int) Math.round(frameRate(stream.get("avg_frame_rate"))),
          (int) number(stream.get("bit_rate")), (int) number(stream.get("width")),
          (int) number(stream.get("height")), rate, streamChannels, 2 * streamChannels,
          millis(stream.get("duration"))));
    }
    return true;
  }

  private static byte[] readAll(InputStream in) throws IOException {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    byte[] chunk = new byte[8192];
    for (int n; (n = in.read(chunk)) > 0;) out.write(chunk, 0, n);
    return out.toByteArray();
  }

  private static Map<?, ?> asMap(Object value) {
    return value instanceof Map ? (Map<?, ?>) value : Map.of();
  }

  private static String text(Object value) {
    return value instanceof String ? (String) value : null;
  }

  // ffprobe writes some numbers as JSON numbers and others as strings.
  private static double number(Object value) {
    if (value instanceof Double) return (Double) value;
    if (value instanceof String) {
      try {
        return Double.parseDouble((String) value);
      } catch (NumberFormatException e) {
        return 0;
      }
    }
    return 0;
  }

  private static long millis(Object seconds) {
    return seconds == null ? -1 : Math.round(number(seconds) * 1000);
  }

  private static double frameRate(Object value) {
    String rate = text(value);
    if (rate == null) return 0;
    int slash = rate.indexOf('/');
    if (slash < 0) return number(rate);
    double denominator = number(rate.substring(slash + 1));
    return denominator == 0 ? 0 : number(rate.substring(0, slash)) / denominator;
  }

  /** One ffmpeg run from a start position, and the thread that queues its PCM. */
  private static final class Decoder extends Thread {
    final BlockingQueue<ByteBuffer> queue = new ArrayBlockingQueue<>(Math.max(1, queueIntervals));
    volatile boolean finished;
    // Notified at each queued interval and at the end.
    final Object progress = new Object();
    volatile boolean failed;
    private volatile boolean stopping;
    // Every interval of a run from the start while they fit the cache;
    // read only once finished.
    List<ByteBuffer> kept;
    private final List<String> command;
    private final int intervalBytes;
    private Process process;

    Decoder(List<String> command, int intervalBytes, boolean keep) {
      super("SimpleMediaPlayerSource-decoder");
      setDaemon(true);
      this.command = command;
      this.intervalBytes = intervalBytes;
      this.kept = keep ? new ArrayList<>() : null;
    }

    @Override
    public void run() {
      try {
        synchronized (this) {
          if (stopping) return;
          process = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.DISCARD).start();
        }
        process.getOutputStream().close();
        InputStream in = process.getInputStream();
        while (true) {
          ByteBuffer interval = ByteBuffer.allocateDirect(intervalBytes);
          int filled = 0;
          byte[] chunk = new byte[intervalBytes];
          while (filled < intervalBytes) {
            int n = in.read(chunk, 0, intervalBytes - filled);
            if (n < 0) break;
            interval.put(chunk, 0, n);
            filled += n;
          }
          if (filled == 0) break;
          // The last interval is padded with silence.
          interval.clear();
          if (kept != null) {
            if (kept.size() < CACHE_INTERVALS) {
              kept.add(interval.asReadOnlyBuffer());
            } else {
              kept = null;
            }
          }
          queue.put(interval);
          synchronized (progress) {
            progress.notifyAll();
          }
          if (filled < intervalBytes) break;
        }
        failed = process.waitFor() != 0;
        if (failed) kept = null;
      } catch (IOException e) {
        failed = true;
        kept = null;
      } catch (InterruptedException e) {
        kept = null;
        return;
      } finally {
        finished = true;
        synchronized (progress) {
          progress.notifyAll();
        }
      }
    }

    void finish() {
      synchronized (this) {
        stopping = true;
        if (process != null) process.destroy();
      }
      interrupt();
      try {
        join();
      } catch (InterruptedException e) {
        Thread.currentThread().interrupt();
      }
      if (process != null) {
        try {
          process.waitFor();
        } catch (InterruptedException e) {
          Thread.currentThread().interrupt();
        }
      }
    }
  }

  /** The little JSON ffprobe writes: objects, arrays, strings, numbers, literals. */
  private static final class Json {
    private final String text;
    private int at;

    Json(String text) {
      this.text = text;
    }

    Object parse() {
      Object value = value();
      skipSpace();
      if (at != text.length()) throw new IllegalArgumentException("trailing text");
      return value;
    }

    private Object value() {
      skipSpace();
      if (at >= text.length()) throw new IllegalArgumentException("truncated");
      char c = text.charAt(at);
      if (c == '{') return object();
      if (c == '[') return array();
      if (c == '"') return string();
      if (text.startsWith("true", at)) {
        at += 4;
        return Boolean.TRUE;
      }
      if (text.startsWith("false", at)) {
        at += 5;
        return Boolean.FALSE;
      }
      if (text.startsWith("null", at)) {
        at += 4;
        return null;
      }
      int start = at;
      while (at < text.length() && "+-0123456789.eE".indexOf(text.charAt(at)) >= 0) ++at;
      try {
        return Double.parseDouble(text.substring(start, at));
      } catch (NumberFormatException e) {
        throw new IllegalArgumentException("bad number");
      }
    }

    private Map<String, Object> object() {
      Map<String, Object> map = new LinkedHashMap<>();
      ++at;
      skipSpace();
      if (peek() == '}') {
        ++at;
        return map;
      }
      while (true) {
        skipSpace();
        if (peek() != '"') throw new IllegalArgumentException("key expected");
        String key = string();
        skipSpace();
        expect(':');
        map.put(key, value());
        skipSpace();
        if (peek() == ',') {
          ++at;
          continue;
        }
        expect('}');
        return map;
      }
    }

    private List<Object> array() {
      List<Object> list = new ArrayList<>();
      ++at;
      skipSpace();
      if (peek() == ']') {
        ++at;
        return list;
      }
      while (true) {
        list.add(value());
        skipSpace();
        if (peek() == ',') {
          ++at;
          continue;
        }
        expect(']');
        return list;
      }
    }

    private String string() {
      StringBuilder out = new StringBuilder();
      ++at;
      while (true) {
        if (at >= text.length()) throw new IllegalArgumentException("open string");
        char c = text.charAt(at++);
        if (c == '"') return out.toString();
        if (c != '\\') {
          out.append(c);
          continue;
        }
        if (at >= text.length()) throw new IllegalArgumentException("open escape");
        char e = text.charAt(at++);
        switch (e) {
          case 'n': out.append('\n'); break;
          case 't': out.append('\t'); break;
          case 'r': out.append('\r'); break;
          case 'b': out.append('\b'); break;
          case 'f': out.append('\f'); break;
          case 'u':
            if (at + 4 > text.length()) throw new IllegalArgumentException("short escape");
            try {
              out.append((char) Integer.parseInt(text.substring(at, at + 4), 16));
            } catch (NumberFormatException ex) {
              throw new IllegalArgumentException("bad escape");
            }
            at += 4;
            break;
          default: out.append(e);
        }
      }
    }

    private void skipSpace() {
      while (at < text.length() && Character.isWhitespace(text.charAt(at))) ++at;
    }

    private char peek() {
      return at < text.length() ? text.charAt(at) : '\0';
    }

    private void expect(char c) {
      if (peek() != c) throw new IllegalArgumentException("'" + c + "' expected");
      ++at;
    }
  }
}
