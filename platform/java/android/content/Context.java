package android.content;

/** Stand-in of the application context: only what the native side hands around. */
public class Context {
  private final String packageName;

  public Context(String packageName) {
    this.packageName = packageName;
  }

  public String getPackageName() {
    return packageName;
  }
}
