package corpus;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.Comparator;
import java.util.List;

// Interfaces, abstract classes, inner and anonymous classes, generics with
// bridge methods, varargs, casts, assertions and a static initializer.
public class Shapes {
  static final List<String> NAMES;

  static {
    List<String> names = new ArrayList<String>();
    try {
      names.add(Integer.toString(Integer.parseInt("12")));
      names.add(Integer.toString(Integer.parseInt("x")));
    } catch (NumberFormatException e) {
      names.add("bad");
    }
    NAMES = Collections.unmodifiableList(names);
  }

  interface Shape {
    double area();
  }

  abstract static class Base implements Shape, Comparable<Base> {
    abstract String name();

    public int compareTo(Base other) {
      return Double.compare(area(), other.area());
    }

    @Override
    public String toString() {
      return name() + "=" + Math.round(area() * 100) / 100.0;
    }
  }

  static final class Square extends Base {
    private final double side;

    Square(double side) {
      this.side = side;
    }

    public double area() {
      return side * side;
    }

    String name() {
      return "square";
    }
  }

  final class Counter {
    int count;

    void add(int n) {
      count += n;
      total += n;
    }
  }

  private int total;

  static int sum(int... values) {
    int s = 0;
    for (int v : values) s += v;
    return s;
  }

  static String kind(Object o) {
    if (o instanceof Square) return "square " + ((Square) o).side;
    if (o instanceof Number) return "number " + ((Number) o).intValue();
    if (o instanceof int[]) return "ints " + ((int[]) o).length;
    return o == null ? "null" : "other";
  }

  static boolean logic(boolean a, boolean b, boolean c) {
    return (a && b) || (!a && c) || (a ^ c) && !b;
  }

  public static void main(String[] args) {
    System.out.println(NAMES);
    List<Base> shapes = new ArrayList<Base>();
    shapes.add(new Square(3));
    shapes.add(new Square(1.5));
    shapes.add(new Base() {
      public double area() {
        return Math.PI;
      }

      String name() {
        return "circle";
      }
    });
    Collections.sort(shapes);
    System.out.println(shapes);
    Collections.sort(shapes, new Comparator<Base>() {
      public int compare(Base a, Base b) {
        return a.name().compareTo(b.name());
      }
    });
    System.out.println(shapes);
    Shapes outer = new Shapes();
    Counter counter = outer.new Counter();
    counter.add(4);
    counter.add(5);
    System.out.println(counter.count + " " + outer.total);
    System.out.println(sum() + " " + sum(1) + " " + sum(1, 2, 3));
    Object[] things = {new Square(2), 7L, new int[3], null, "s"};
    for (Object thing : things) System.out.println(kind(thing));
    StringBuilder sb = new StringBuilder();
    for (int i = 0; i < 8; i++) sb.append(logic((i & 4) != 0, (i & 2) != 0, (i & 1) != 0) ? 'T' : 'F');
    System.out.println(sb);
    int[] sorted = {5, 3, 9, 1};
    Arrays.sort(sorted);
    System.out.println(Arrays.toString(sorted));
    boolean assertions = false;
    assert assertions = true;
    System.out.println("assertions " + assertions);
  }
}
