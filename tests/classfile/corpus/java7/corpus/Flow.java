package corpus;

import java.io.Closeable;

// Try blocks and loops at the very start of methods, finally blocks left by
// break, continue and return, nested handlers, multi-catch and
// try-with-resources.
public class Flow {
  static int tryFirst(int x) {
    try {
      return 100 / x;
    } catch (ArithmeticException e) {
      return -1;
    }
  }

  static int loopFirst(int n) {
    while (n < 50) {
      n = n * 2 + 1;
    }
    return n;
  }

  static int doFirst(int n) {
    do {
      n = n * 3 % 17;
    } while (n != 1 && n != 0);
    return n;
  }

  static int forFirst(int[] values) {
    for (int i = values.length - 1; i > 0; i--) {
      values[i - 1] += values[i];
    }
    return values[0];
  }

  static String finallyFlow(int limit) {
    StringBuilder sb = new StringBuilder();
    for (int i = 0; i < limit; i++) {
      try {
        if (i == 2) continue;
        if (i == 5) break;
        sb.append(i);
      } finally {
        sb.append('.');
      }
    }
    return sb.toString();
  }

  static int nested(int[] a, int index) {
    try {
      try {
        return a[index];
      } catch (ArrayIndexOutOfBoundsException e) {
        return a.length;
      } finally {
        index++;
      }
    } catch (NullPointerException e) {
      return -2;
    }
  }

  static String multiCatch(int kind) {
    try {
      if (kind == 0) throw new IllegalStateException("state");
      if (kind == 1) throw new IllegalArgumentException("argument");
      if (kind == 2) throw new UnsupportedOperationException("unsupported");
      return "none";
    } catch (IllegalStateException | IllegalArgumentException e) {
      return "caught " + e.getMessage();
    } catch (RuntimeException e) {
      return "runtime " + e.getMessage();
    }
  }

  static final class Resource implements Closeable {
    private final String name;
    private final StringBuilder log;

    Resource(String name, StringBuilder log) {
      this.name = name;
      this.log = log;
      log.append("open ").append(name).append(';');
    }

    @Override
    public void close() {
      log.append("close ").append(name).append(';');
    }
  }

  static String resources(boolean fail) {
    StringBuilder log = new StringBuilder();
    try (Resource a = new Resource("a", log); Resource b = new Resource("b", log)) {
      if (fail) throw new IllegalStateException("inside");
      log.append("body;");
    } catch (IllegalStateException e) {
      log.append("caught ").append(e.getMessage()).append(';');
    }
    return log.toString();
  }

  static int labeled(int n) {
    int count = 0;
    outer:
    for (int i = 0; i < n; i++) {
      for (int j = 0; j < n; j++) {
        if (j > i) continue outer;
        if (i * j > 12) break outer;
        count += i ^ j;
      }
    }
    return count;
  }

  static long recurse(int depth) {
    try {
      if (depth == 0) throw new RuntimeException("bottom");
      return recurse(depth - 1) + 1;
    } catch (RuntimeException e) {
      if (depth < 3) throw e;
      return depth * 100;
    }
  }

  public static void main(String[] args) {
    System.out.println(tryFirst(7) + " " + tryFirst(0));
    System.out.println(loopFirst(1) + " " + loopFirst(60));
    System.out.println(doFirst(5) + " " + doFirst(0));
    System.out.println(forFirst(new int[] {1, 2, 3, 4}));
    System.out.println(finallyFlow(8));
    System.out.println(nested(new int[] {4, 5, 6, 7}, 2) + " " + nested(new int[] {1}, 3) + " "
        + nested(null, 0));
    for (int kind = 0; kind < 4; kind++) System.out.println(multiCatch(kind));
    System.out.println(resources(false));
    System.out.println(resources(true));
    System.out.println(labeled(6));
    System.out.println(recurse(5));
  }
}
