package corpus;

// Constructors that call this(...) and super(...) with conditional
// arguments, and new X(c ? a : b), which keeps uninitialized objects on the
// stack across branches.
public class Constructors {
  static class Point {
    final int x;
    final int y;

    Point(int x, int y) {
      this.x = x;
      this.y = y;
    }

    Point(int v) {
      this(v, v * 2);
    }

    Point(boolean swap, int a, int b) {
      this(swap ? b : a, swap ? a : b);
    }

    @Override
    public String toString() {
      return "(" + x + "," + y + ")";
    }
  }

  static class Labeled extends Point {
    final String label;

    Labeled(boolean big, String label) {
      super(big ? 100 : 1, label == null ? 0 : label.length());
      this.label = label != null ? label : "none";
    }

    Labeled(int v) {
      super(v);
      String computed;
      try {
        computed = "q" + (60 / v);
      } catch (ArithmeticException e) {
        computed = "zero";
      }
      label = computed;
    }

    @Override
    public String toString() {
      return label + super.toString();
    }
  }

  static class Holder {
    final Object value;

    Holder(Object value) {
      this.value = value;
    }
  }

  static Point choose(boolean c, int a, int b) {
    return new Point(c ? a : b, c ? b : a);
  }

  static Holder nestedNew(boolean c) {
    return new Holder(c ? new Point(1) : new Labeled(c, "x"));
  }

  static String builder(boolean c) {
    return new StringBuilder(c ? "yes" : "no").append(c ? 1 : 2).toString();
  }

  static Point[] many(int n) {
    Point[] points = new Point[n];
    for (int i = 0; i < n; i++) points[i] = new Point(i % 2 == 0 ? i : -i, i > 2 ? new Point(i).y : 0);
    return points;
  }

  public static void main(String[] args) {
    System.out.println(new Point(3) + " " + new Point(true, 1, 2) + " " + new Point(false, 1, 2));
    System.out.println(new Labeled(true, "abc") + " " + new Labeled(false, null));
    System.out.println(new Labeled(7) + " " + new Labeled(0));
    System.out.println(choose(true, 5, 6) + " " + choose(false, 5, 6));
    System.out.println(nestedNew(true).value + " " + nestedNew(false).value);
    System.out.println(builder(true) + " " + builder(false));
    StringBuilder sb = new StringBuilder();
    for (Point p : many(5)) sb.append(p);
    System.out.println(sb);
  }
}
