import java.io.IOException;
import java.io.Serializable;
import java.lang.annotation.Retention;
import java.lang.annotation.RetentionPolicy;
import java.util.ArrayList;
import java.util.List;
import java.util.function.Function;

// A class that uses most class-file structures javac emits: runtime-visible
// annotations with nested values, generic signatures, inner classes, thrown
// exceptions, constant values of every kind, handlers, switches, lambdas and
// string concatenation through invokedynamic.
@Sample.Marker(name = "x", values = {1, 2}, nested = @Sample.Inner(Sample.Kind.B), type = String.class)
@Deprecated
public class Sample<T extends Comparable<T>> implements Serializable, Comparable<Sample<T>> {
  @Retention(RetentionPolicy.RUNTIME)
  @interface Inner {
    Kind value();
  }

  @Retention(RetentionPolicy.RUNTIME)
  @interface Marker {
    String name();
    int[] values();
    Inner nested();
    Class<?> type();
  }

  enum Kind { A, B }

  static final long BIG = 0x123456789ABCDEFL;
  static final double PI2 = 6.283185307179586;
  static final float RATIO = 1.5f;
  static final int MAGIC = 0x12345;
  static final String GREETING = "hello";

  private final List<T> items = new ArrayList<>();
  @Deprecated int old;

  public int compareTo(Sample<T> other) {
    return Integer.compare(items.size(), other.items.size());
  }

  <R> R transform(Function<? super List<T>, R> f) throws IOException, InterruptedException {
    try {
      return f.apply(items);
    } catch (RuntimeException e) {
      throw new IOException(e);
    } finally {
      old++;
    }
  }

  int sum(int[] values) {
    int total = 0;
    for (int v : values) {
      if (v > 0) total += v;
    }
    switch (total) {
      case 1: return 1;
      case 100: return 2;
      case 1000: return 3;
      default: break;
    }
    switch (total & 3) {
      case 0: return 0;
      case 1: return 10;
      case 2: return 20;
      default: return total;
    }
  }

  Runnable greeter() {
    return () -> System.out.println(GREETING + items);
  }

  class Nested {
    int get() {
      return old;
    }
  }

  synchronized double mix(long a, double b, float c) {
    return a * b + c + BIG + PI2 + RATIO + MAGIC;
  }

  public static void main(String[] args) {
    System.out.println(new Sample<String>().sum(new int[] {1, 2}));
  }
}
