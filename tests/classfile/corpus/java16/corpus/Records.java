package corpus;

import java.util.List;

// Records with compact constructors, nested records, pattern matching for
// instanceof, switch expressions with yield, and text blocks.
public class Records {
  interface Shape {
    double area();
  }

  record Point(int x, int y) {
    Point {
      if (x < 0 || y < 0) throw new IllegalArgumentException("negative " + x + "," + y);
    }

    Point scale(int factor) {
      return new Point(x * factor, y * factor);
    }
  }

  record Rectangle(Point corner, int width, int height) implements Shape {
    public double area() {
      return width * height;
    }
  }

  record Named<T>(String name, T value) {
    static <T> Named<T> of(String name, T value) {
      return new Named<>(name, value);
    }
  }

  static String describe(Object o) {
    if (o instanceof Rectangle r && r.width() == r.height()) return "square of " + r.width();
    if (o instanceof Rectangle r) return "rectangle " + r.area();
    if (o instanceof Point p) return "point " + (p.x() + p.y());
    return "unknown";
  }

  static int score(String kind, int n) {
    return switch (kind) {
      case "double" -> n * 2;
      case "square" -> n * n;
      case "sum" -> {
        int total = 0;
        for (int i = 1; i <= n; i++) total += i;
        yield total;
      }
      default -> -1;
    };
  }

  public static void main(String[] args) {
    Point p = new Point(2, 3);
    System.out.println(p + " " + p.scale(4) + " " + p.equals(new Point(2, 3)) + " " + p.hashCode());
    Rectangle r = new Rectangle(p, 4, 4);
    System.out.println(r + " " + r.area());
    try {
      new Point(-1, 0);
    } catch (IllegalArgumentException e) {
      System.out.println(e.getMessage());
    }
    for (Object o : List.of(r, new Rectangle(p, 2, 5), p, "text")) System.out.println(describe(o));
    System.out.println(score("double", 7) + " " + score("square", 7) + " " + score("sum", 7) + " "
        + score("none", 7));
    Named<List<Integer>> named = Named.of("primes", List.of(2, 3, 5));
    System.out.println(named.name() + " " + named.value() + " " + named);
    String block = """
        first line
          indented "quoted"
        last""";
    System.out.println(block.lines().count() + " " + block.length());
  }
}
