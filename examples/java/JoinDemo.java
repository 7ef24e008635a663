import android.content.Context;
import io.qovix.rtc2.RtcEngineConfig;
import io.qovix.rtc2.internal.CommonUtility;
import io.qovix.rtc2.internal.RtcEngineImpl;
import io.qovix.testing.EventRecordReader;
import java.io.FileOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * A Java application joining a channel through the SDK's Java classes: it
 * loads libQovixStreamingKit.so, creates the engine through its natives,
 * joins as a broadcaster and prints what it hears, one "event: ..." line per
 * event: its join success, connection state changes, users joining and
 * going offline, its own leave.
 *
 * <pre>
 * java -cp PLATFORM_JAR:JOIN_DEMO_JAR JoinDemo --library libQovixStreamingKit.so
 *     --folder DIR --uid 1003 [--channel m1b-room] [--parameters JSON]
 *     [--ca FILE --server-name NAME] [--token TOKEN] [--secret KEY]
 *     [--expect-joined 1001,1002] [--expect-offline 1002] [--ready-fd 3]
 * </pre>
 *
 * After its join success and the connected state it waits for every user
 * of --expect-joined, then writes one byte to the ready descriptor (when
 * given), waits for every user of --expect-offline to go, leaves and
 * destroys the engine. --parameters are the engine's JSON parameters (where
 * the access points are); --ca and --server-name give a private
 * deployment's own TLS root and the name its certificates carry; --token
 * is the join's token and --secret the media master key the call is
 * encrypted with ("aes-128-gcm"). The exit
 * code is 0 only when all of it happened, 1 when something expected did
 * not, 2 for bad arguments.
 */
public final class JoinDemo {
  private static final String APP_ID = "a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6";
  // How long one expected event may take; the stand-ins answer in
  // milliseconds, so only a fault comes near it.
  private static final long EXPECT_LIMIT_MS = 30000;

  private JoinDemo() {}

  /** The Java engine, printing each event it hears as a line. */
  static final class PrintingEngine extends RtcEngineImpl {
    private final List<String> lines = new ArrayList<>();

    @Override
    public synchronized void onEvent(int id, byte[] record) {
      super.onEvent(id, record);
      String line = lineOf(id, EventRecordReader.decode(id, record));
      if (line == null) {
        return;
      }
      lines.add(line);
      System.out.println("event: " + line);
      System.out.flush();
      notifyAll();
    }

    /** Waits at most limitMs for the line; answers whether it came. */
    synchronized boolean awaitLine(String line, long limitMs) throws InterruptedException {
      long end = System.nanoTime() + limitMs * 1000000L;
      while (!lines.contains(line)) {
        long left = (end - System.nanoTime()) / 1000000L;
        if (left <= 0) {
          return false;
        }
        wait(left);
      }
      return true;
    }
  }

  /** The printed line of a record, or null for records the demo skips. */
  static String lineOf(int id, String decoded) {
    String[] fields = decoded.split("\\|", -1);
    switch (id) {
      case 13001:
        return fields.length >= 2 ? "join " + fields[0] + " " + fields[1] : "join (bad record)";
      case 14028:
        return fields.length >= 2 ? "state " + fields[0] + " " + fields[1] : "state (bad record)";
      case 13013:
        return "userJoined " + fields[0];
      case 13008:
        return fields.length >= 2
            ? "userOffline " + fields[0] + " " + fields[1]
            : "userOffline (bad record)";
      case 13006:
        return "leave";
      default:
        return null;
    }
  }

  private static Map<String, String> arguments(String[] args) {
    Map<String, String> values = new HashMap<>();
    for (int i = 0; i + 1 < args.length; i += 2) {
      values.put(args[i], args[i + 1]);
    }
    return values;
  }

  private static List<String> listOf(String text) {
    List<String> items = new ArrayList<>();
    if (text == null) {
      return items;
    }
    for (String item : text.split(",")) {
      if (!item.isEmpty()) {
        items.add(item);
      }
    }
    return items;
  }

  private static boolean expect(PrintingEngine engine, String line) throws InterruptedException {
    if (engine.awaitLine(line, EXPECT_LIMIT_MS)) {
      return true;
    }
    System.out.println("missing: " + line);
    return false;
  }

  public static void main(String[] args) throws Exception {
    System.exit(run(arguments(args)));
  }

  static int run(Map<String, String> args) throws Exception {
    String library = args.get("--library");
    String folder = args.get("--folder");
    int uid = 0;
    try {
      uid = Integer.parseInt(args.getOrDefault("--uid", "0"));
    } catch (NumberFormatException e) {
      uid = 0;
    }
    if (library == null || folder == null || uid <= 0) {
      System.out.println("bad arguments");
      return 2;
    }
    String channel = args.getOrDefault("--channel", "m1b-room");
    Files.createDirectories(Paths.get(folder));
    System.load(library);

    // The application's facts, as an Android application's context would
    // give them: the SDK writes its logs into the configuration folder.
    CommonUtility.nextInfo =
        new CommonUtility.AndroidContextInfo(
            "java-join-demo", folder, folder, "", "Java join demo", System.getProperty("os.name"));
    RtcEngineConfig config = new RtcEngineConfig();
    config.context = new Context("io.qovix.examples.joindemo");
    config.appId = APP_ID;
    config.channelProfile = 1;
    config.areaCode = -1;
    String ca = args.get("--ca");
    if (ca != null) {
      config.tlsRootCertificates =
          new String(Files.readAllBytes(Paths.get(ca)), StandardCharsets.US_ASCII);
      config.tlsServerName = args.get("--server-name");
    }

    PrintingEngine engine = new PrintingEngine();
    RtcEngineImpl.InitResult init = engine.nativeObjectInit(config);
    if (init == null || init.result != 0 || init.handle == 0) {
      System.out.println("engine creation failed: " + (init == null ? "null" : init.result));
      return 1;
    }
    long handle = init.handle;
    boolean ok = true;
    String parameters = args.get("--parameters");
    if (parameters != null) {
      int answer = engine.nativeSetParameters(handle, parameters);
      System.out.println("setParameters answered " + answer);
      ok = answer == 0;
    }
    String secret = args.get("--secret");
    if (ok && secret != null) {
      int mode = engine.nativeSetEncryptionMode(handle, "aes-128-gcm");
      int key = engine.nativeSetEncryptionSecret(handle, secret);
      System.out.println("encryption answered " + mode + " " + key);
      ok = mode == 0 && key == 0;
    }
    String token = args.get("--token");
    int joined = ok ? engine.joinAsBroadcaster(handle, token, channel, uid) : -1;
    System.out.println("joinChannel answered " + joined);
    ok = ok && joined == 0;
    ok = ok && expect(engine, "join " + channel + " " + uid) && expect(engine, "state 3 1");
    for (String user : listOf(args.get("--expect-joined"))) {
      ok = ok && expect(engine, "userJoined " + user);
    }
    String readyFd = args.get("--ready-fd");
    if (ok && readyFd != null) {
      // Tells the parent that every expected user is here.
      try (FileOutputStream ready = new FileOutputStream("/dev/fd/" + readyFd)) {
        ready.write('r');
      } catch (IOException e) {
        System.out.println("ready descriptor: " + e.getMessage());
        ok = false;
      }
    }
    for (String user : listOf(args.get("--expect-offline"))) {
      ok = ok && expect(engine, "userOffline " + user + " 0");
    }
    if (joined == 0) {
      int left = engine.nativeLeaveChannel(handle);
      ok = expect(engine, "leave") && left == 0 && ok;
    }
    int destroyed = engine.nativeDestroy(handle);
    ok = destroyed == 0 && ok;
    System.out.println(ok ? "java done" : "java failed");
    return ok ? 0 : 1;
  }
}
