package android.content;

/** Stand-in of the screen-capture permission data the application hands over. */
public class Intent {
  private final String action;

  public Intent(String action) {
    this.action = action;
  }

  public String getAction() {
    return action;
  }
}
