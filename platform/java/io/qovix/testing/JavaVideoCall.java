package io.qovix.testing;

import android.content.Context;
import android.view.View;
import io.qovix.base.VideoFrame;
import io.qovix.base.internal.video.DefaultVideoDecoderFactory;
import io.qovix.base.internal.video.EglBase;
import io.qovix.base.internal.video.HardwareVideoEncoderFactory;
import io.qovix.base.internal.video.MediaCodecVideoEncoder;
import io.qovix.rtc2.ChannelMediaOptions;
import io.qovix.rtc2.RtcConnection;
import io.qovix.rtc2.RtcEngineConfig;
import io.qovix.rtc2.gl.EglBaseProvider;
import io.qovix.rtc2.internal.CommonUtility;
import io.qovix.rtc2.internal.RtcEngineImpl;
import io.qovix.rtc2.internal.SurfaceEglRendererHelper;
import io.qovix.rtc2.video.IVideoFrameObserver;
import io.qovix.rtc2.video.VideoCapture;
import io.qovix.rtc2.video.VideoCaptureFactory;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.HashMap;
import java.util.Map;
import java.util.concurrent.locks.LockSupport;

/**
 * A Java application's video call over the product library, in a `java` process of its own: it
 * loads libQovixStreamingKit.so (whose load hook sets up the EGL provider and the Java video
 * codecs) and the MediaCodec stand-ins' codec engine, gives the provider a context, starts the
 * camera preview on a view, joins as a broadcaster that pushes a pattern (640x360 I420 frames
 * read from a file) and writes the frames it renders of the peer to a file. Then it prints what
 * the platform pieces saw, one "key: value" line each:
 *
 * <pre>
 * java -cp PLATFORM_JAR io.qovix.testing.JavaVideoCall --library LIB --codecs STAND_IN_LIB
 *     --folder DIR --uid 1003 --peer 1001 --pattern FILE --frames N --rendered OUT
 *     [--parameters JSON] [--ca FILE --server-name NAME] [--hardware false] [--ready-fd 3]
 * </pre>
 *
 * Lines: "encoder inputs N" (frames the MediaCodec encoder stand-in encoded), "decoder requests
 * R" (what Java's decoder factory was asked for), "egl camera|renderer|encoder same|other|none"
 * (the context each was given against the provider's), "rendered N", then "java done" (exit 0)
 * or "java failed: why" (exit 1).
 */
public final class JavaVideoCall {
  private static final String APP_ID = "a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6";
  public static final int WIDTH = 640;
  public static final int HEIGHT = 360;
  public static final int FPS = 15;
  private static final int FRAME_BYTES = WIDTH * HEIGHT * 3 / 2;
  private static final int I420_FORMAT = 1;
  private static final long EXPECT_LIMIT_MS = 30000;

  private JavaVideoCall() {}

  /** Keeps the join events and writes the peer's rendered frames as they come. */
  static final class CallEngine extends RtcEngineImpl implements IVideoFrameObserver {
    private final Map<String, Boolean> lines = new HashMap<>();
    private final int peer;
    private final OutputStream rendered;
    private final byte[] row = new byte[WIDTH];
    private int renderedCount;
    private IOException writeFailure;

    CallEngine(int peer, OutputStream rendered) {
      this.peer = peer;
      this.rendered = rendered;
    }

    @Override
    public synchronized void onEvent(int id, byte[] record) {
      super.onEvent(id, record);
      String[] fields = EventRecordReader.decode(id, record).split("\\|", -1);
      if (id == 13001 && fields.length >= 2) lines.put("join " + fields[1], true);
      if (id == 13013) lines.put("userJoined " + fields[0], true);
      notifyAll();
    }

    synchronized boolean await(String line, long limitMs) throws InterruptedException {
      long end = System.nanoTime() + limitMs * 1000000L;
      while (!lines.containsKey(line)) {
        long left = (end - System.nanoTime()) / 1000000L;
        if (left <= 0) return false;
        wait(left);
      }
      return true;
    }

    synchronized boolean awaitRendered(int count, long limitMs) throws InterruptedException {
      long end = System.nanoTime() + limitMs * 1000000L;
      while (renderedCount < count) {
        long left = (end - System.nanoTime()) / 1000000L;
        if (left <= 0) return false;
        wait(left);
      }
      return true;
    }

    synchronized int renderedCount() {
      return renderedCount;
    }

    synchronized IOException writeFailure() {
      return writeFailure;
    }

    @Override
    public boolean onCaptureVideoFrame(VideoFrame frame) {
      return true;
    }

    @Override
    public boolean onRenderVideoFrame(int uid, RtcConnection connection, VideoFrame frame) {
      if (uid != peer) return true;
      VideoFrame.I420Buffer i420 = frame.getBuffer().toI420();
      try {
        if (i420.getWidth() != WIDTH || i420.getHeight() != HEIGHT) return true;
        synchronized (this) {
          try {
            writePlane(i420.getDataY(), i420.getStrideY(), WIDTH, HEIGHT);
            writePlane(i420.getDataU(), i420.getStrideU(), WIDTH / 2, HEIGHT / 2);
            writePlane(i420.getDataV(), i420.getStrideV(), WIDTH / 2, HEIGHT / 2);
            renderedCount++;
          } catch (IOException e) {
            writeFailure = e;
          }
          notifyAll();
        }
      } finally {
        i420.release();
      }
      return true;
    }

    private void writePlane(ByteBuffer plane, int stride, int width, int height)
        throws IOException {
      for (int r = 0; r < height; ++r) {
        ByteBuffer line = plane.duplicate();
        line.position(r * stride);
        line.get(row, 0, width);
        rendered.write(row, 0, width);
      }
    }

    @Override
    public int getVideoFormatPreference() {
      return 1;
    }

    @Override
    public int getRotationApplied() {
      return 0;
    }

    @Override
    public boolean getMirrorApplied() {
      return false;
    }
  }

  private static Map<String, String> arguments(String[] args) {
    Map<String, String> values = new HashMap<>();
    for (int i = 0; i + 1 < args.length; i += 2) values.put(args[i], args[i + 1]);
    return values;
  }

  private static String contextOf(EglBase.Context given, EglBase.Context provided) {
    if (given == null) return "none";
    return given == provided ? "same" : "other";
  }

  public static void main(String[] args) throws Exception {
    String failure;
    try {
      failure = run(arguments(args));
    } catch (Exception e) {
      failure = e.toString();
    }
    System.out.println(failure == null ? "java done" : "java failed: " + failure);
    System.out.flush();
    System.exit(failure == null ? 0 : 1);
  }

  /** Null when every step happened, else what did not. */
  static String run(Map<String, String> args) throws Exception {
    String folder = args.get("--folder");
    int uid = Integer.parseInt(args.getOrDefault("--uid", "0"));
    int peer = Integer.parseInt(args.getOrDefault("--peer", "0"));
    int frames = Integer.parseInt(args.getOrDefault("--frames", "0"));
    if (args.get("--library") == null || args.get("--codecs") == null || folder == null
        || uid <= 0 || peer <= 0 || args.get("--pattern") == null
        || args.get("--rendered") == null) {
      return "bad arguments";
    }
    Files.createDirectories(Paths.get(folder));
    System.load(args.get("--library"));
    System.load(args.get("--codecs"));
    // The process's EGL context, which capture, rendering and the hardware
    // encoder must all be given.
    EglBase.Context shared = StandInEglContext.create(42);
    EglBaseProvider.instance().localContext = shared;
    VideoCapture.liveForTesting = true;

    CommonUtility.nextInfo = new CommonUtility.AndroidContextInfo(
        "java-video-call", folder, folder, "", "Java video call", System.getProperty("os.name"));
    RtcEngineConfig config = new RtcEngineConfig();
    config.context = new Context("io.qovix.testing.videocall");
    config.appId = APP_ID;
    config.channelProfile = 1;
    config.areaCode = -1;
    if (args.get("--ca") != null) {
      config.tlsRootCertificates = new String(
          Files.readAllBytes(Paths.get(args.get("--ca"))), StandardCharsets.US_ASCII);
      config.tlsServerName = args.get("--server-name");
    }
    byte[] pattern = Files.readAllBytes(Paths.get(args.get("--pattern")));
    if (pattern.length < (long) frames * FRAME_BYTES) return "the pattern is short";

    try (FileOutputStream rendered = new FileOutputStream(args.get("--rendered"))) {
      CallEngine engine = new CallEngine(peer, rendered);
      RtcEngineImpl.InitResult init = engine.nativeObjectInit(config);
      if (init == null || init.result != 0 || init.handle == 0) return "engine creation";
      long handle = init.handle;
      String failure = call(engine, handle, args, uid, peer, pattern, frames);
      // The camera's frames stop before the engine goes, whatever failed.
      engine.nativeStopPreview(handle);
      int destroyed = engine.nativeDestroy(handle);
      if (failure == null && destroyed != 0) failure = "nativeDestroy answered " + destroyed;
      if (failure == null && engine.writeFailure() != null) {
        failure = engine.writeFailure().toString();
      }
      report(shared, engine.renderedCount());
      return failure;
    }
  }

  private static String call(CallEngine engine, long handle, Map<String, String> args, int uid,
      int peer, byte[] pattern, int frames) throws Exception {
    String parameters = args.get("--parameters");
    if (parameters != null && engine.nativeSetParameters(handle, parameters) != 0) {
      return "setParameters";
    }
    if ("false".equals(args.get("--hardware"))
        && engine.nativeSetParameters(handle, "{\"engine.video.enable_hw_encoder\":\"false\"}") != 0) {
      return "setParameters enable_hw_encoder";
    }
    if (engine.nativeEnableVideo(handle) != 0) return "enableVideo";
    // A broadcaster's camera: the preview needs the role first.
    if (engine.nativeSetClientRole(handle, 1) != 0) return "setClientRole";
    // Applies the hardware-encoder choice before the join, as apps do.
    if (engine.nativeSetVideoEncoderConfiguration(handle, WIDTH, HEIGHT, FPS, 800, 0, 0, 0) != 0) {
      return "setVideoEncoderConfiguration";
    }
    if (engine.nativeSetupLocalVideo(handle, new View(), 1) != 0) return "setupLocalVideo";
    if (engine.nativeStartPreview(handle) != 0) return "startPreview";
    if (engine.nativeRegisterVideoFrameObserver(handle, engine) != 0) return "frame observer";
    if (engine.nativeSetExternalVideoSource(handle, true, false, false) != 0) {
      return "setExternalVideoSource";
    }
    ChannelMediaOptions options = new ChannelMediaOptions();
    options.publishCustomVideoTrack = true;
    options.autoSubscribeVideo = true;
    options.clientRoleType = 1;
    options.channelProfile = 1;
    if (engine.nativeJoinChannel2(handle, args.get("--token"), "m1b-room", uid, options) != 0) {
      return "joinChannel";
    }
    if (!engine.await("join " + uid, EXPECT_LIMIT_MS)) return "no join";
    if (!engine.await("userJoined " + peer, EXPECT_LIMIT_MS)) return "no peer";
    String readyFd = args.get("--ready-fd");
    if (readyFd != null) {
      try (FileOutputStream ready = new FileOutputStream("/dev/fd/" + readyFd)) {
        ready.write('r');
      }
    }
    // The pattern at its rate, on the clock as a live source hands it over.
    long start = System.nanoTime();
    for (int i = 0; i < frames; ++i) {
      long due = start + i * 1_000_000_000L / FPS;
      while (System.nanoTime() < due) LockSupport.parkNanos(due - System.nanoTime());
      byte[] frame = new byte[FRAME_BYTES];
      System.arraycopy(pattern, i * FRAME_BYTES, frame, 0, FRAME_BYTES);
      int pushed = engine.nativePushExternalQovixVideoFrame(
          handle, I420_FORMAT, frame, WIDTH, HEIGHT, 0, 0, 0, 0, 0, i * 1000L / FPS, 0);
      if (pushed != 0) return "push " + i + " answered " + pushed;
    }
    // What the peer pushes meanwhile: most of its frames.
    int wanted = Integer.parseInt(args.getOrDefault("--expect-rendered", "1"));
    if (!engine.awaitRendered(wanted, EXPECT_LIMIT_MS)) {
      return "rendered " + engine.renderedCount() + " of " + wanted;
    }
    engine.nativeRegisterVideoFrameObserver(handle, null);
    if (engine.nativeLeaveChannel(handle) != 0) return "leaveChannel";
    return null;
  }

  private static void report(EglBase.Context shared, int rendered) {
    System.out.println("encoder inputs " + MediaCodecVideoEncoder.encodedInputs);
    synchronized (DefaultVideoDecoderFactory.requests) {
      System.out.println(
          "decoder requests " + String.join(",", DefaultVideoDecoderFactory.requests));
    }
    System.out.println("egl camera " + contextOf(VideoCaptureFactory.lastEglContext, shared));
    SurfaceEglRendererHelper renderer = SurfaceEglRendererHelper.helper(0);
    System.out.println(
        "egl renderer " + (renderer == null ? "none" : contextOf(renderer.initContext, shared)));
    System.out.println("egl encoder "
        + (HardwareVideoEncoderFactory.instances == 0
                ? "none"
                : contextOf(HardwareVideoEncoderFactory.lastSharedContext, shared)));
    System.out.println("rendered " + rendered);
    System.out.flush();
  }
}
