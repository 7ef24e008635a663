package android.view;

// The least of a view for the native view handles' tests: an object the
// application hands to the native API and may drop at any time.
public class View {
  public View() {}
}
