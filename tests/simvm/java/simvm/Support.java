package simvm;

/** Helpers the simulated VM calls through JNI. */
public final class Support {
  private Support() {}

  /**
   * Loads a native library for the class loader of this class, as the agent's Java half does, so
   * that the natives of the classes beside it (the application class path, or the boot class path
   * under a program) resolve to it.
   */
  public static void load(String path) {
    System.load(path);
  }
}
