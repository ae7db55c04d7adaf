package simvm;

/** Helpers the simulated VM calls through JNI. */
public final class Support {
  private Support() {}

  /**
   * Loads a native library for the application class loader, as the agent's Java half does, so
   * that the natives of classes on the class path resolve to it.
   */
  public static void load(String path) {
    System.load(path);
  }
}
