package simvmtest;

/** Java code that makes the VM handle its own signals: implicit null checks and stack banging. */
public final class Signals {
  private Signals() {}

  private static int[] maybeNull(int i) {
    return (i & 1) == 0 ? null : new int[1];
  }

  /** Runs hot enough to be compiled, with a null dereference in every other round. */
  public static int nullPointers(int rounds) {
    int caught = 0;
    for (int i = 0; i < rounds; ++i) {
      try {
        caught += maybeNull(i)[0];
      } catch (NullPointerException e) {
        ++caught;
      }
    }
    return caught;
  }

  private static int deep(int n) {
    return n == 0 ? 0 : 1 + deep(n - 1);
  }

  /** Recurses until the stack's guard page stops it. */
  public static boolean overflow() {
    try {
      deep(Integer.MAX_VALUE);
      return false;
    } catch (StackOverflowError e) {
      return true;
    }
  }
}
