package android.app;

/**
 * Stand-in of the framework's main-thread record: only the way to the
 * running application. Tests set {@link #current}, or leave it null for a
 * process without one.
 */
public class ActivityThread {
  public static volatile ActivityThread current;

  private final Application application;

  public ActivityThread(Application application) {
    this.application = application;
  }

  public static ActivityThread currentActivityThread() {
    return current;
  }

  public Application getApplication() {
    return application;
  }
}
