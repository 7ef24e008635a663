package io.qovix.testing;

import android.content.Context;
import io.qovix.base.internal.video.TextureBufferImpl;
import io.qovix.rtc2.gl.EglBaseProvider;
import io.qovix.rtc2.internal.CommonUtility;
import io.qovix.streaming.VideoStreamConfiguration;
import java.io.FileOutputStream;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.HashMap;
import java.util.Map;

/**
 * The streaming kit's own camera and microphone in a `java` process of its own over the product
 * library (whose load hook installs the Java frame filters): the camera stand-in hands over
 * 640x360 texture frames, the stream's video is of the size and mirror mode given, software
 * encoded; it runs until the microphone's WAV has been recorded.
 *
 * <pre>
 * java -cp PLATFORM_JAR io.qovix.testing.JavaCameraStream --library LIB --folder DIR --url URL
 *     --wav FILE [--width 320 --height 180] [--mirror 1] [--done-fd 3]
 * </pre>
 *
 * Lines: "crop and scale N" and "mirror N" (the texture buffers' calls), "read backs A B C D"
 * (texture read-backs of untouched, cropped or scaled, mirrored, and cropped or scaled and
 * mirrored textures), then "java done" (exit 0) or "java failed: why" (exit 1); with a done
 * descriptor, a byte is written to it once the lines are out.
 */
public final class JavaCameraStream {
  private JavaCameraStream() {}

  public static void main(String[] args) throws Exception {
    Map<String, String> values = new HashMap<>();
    for (int i = 0; i + 1 < args.length; i += 2) values.put(args[i], args[i + 1]);
    String failure;
    try {
      failure = run(values);
    } catch (Exception e) {
      failure = e.toString();
    }
    System.out.println("crop and scale " + TextureBufferImpl.cropAndScaleCalls.get());
    System.out.println("mirror " + TextureBufferImpl.mirrorCalls.get());
    System.out.println("read backs " + TextureBufferImpl.readBacks.get(0) + " "
        + TextureBufferImpl.readBacks.get(1) + " " + TextureBufferImpl.readBacks.get(2) + " "
        + TextureBufferImpl.readBacks.get(3));
    System.out.println(failure == null ? "java done" : "java failed: " + failure);
    System.out.flush();
    // The parent learns here that the lines are written, before the exit.
    String doneFd = values.get("--done-fd");
    if (doneFd != null) {
      try (FileOutputStream done = new FileOutputStream("/dev/fd/" + doneFd)) {
        done.write('d');
      }
    }
    System.exit(failure == null ? 0 : 1);
  }

  /** Null when the stream ran, else what failed. */
  static String run(Map<String, String> args) throws Exception {
    String folder = args.get("--folder");
    if (args.get("--library") == null || folder == null || args.get("--url") == null
        || args.get("--wav") == null) {
      return "bad arguments";
    }
    Files.createDirectories(Paths.get(folder));
    System.load(args.get("--library"));
    EglBaseProvider.instance().localContext = StandInEglContext.create(42);
    CommonUtility.nextInfo = new CommonUtility.AndroidContextInfo("java-camera-stream", folder,
        folder, "", "Java camera stream", System.getProperty("os.name"));
    VideoStreamConfiguration video =
        new VideoStreamConfiguration(Integer.parseInt(args.getOrDefault("--width", "320")),
            Integer.parseInt(args.getOrDefault("--height", "180")), 15, 500, 0)
            .setVideoEncodingMode(2)
            .setMirrorMode(Integer.parseInt(args.getOrDefault("--mirror", "1")));
    RecordingStreamingHandler handler = new RecordingStreamingHandler();
    String outcome =
        StreamingDevicesRun.streamCamera(args.get("--url"), args.get("--wav"), handler,
            new Context("io.qovix.testing.camerastream"), true, video);
    return "ok".equals(outcome) ? null : outcome + " (" + handler.calls() + ")";
  }
}
