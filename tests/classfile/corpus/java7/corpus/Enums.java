package corpus;

import java.util.EnumMap;
import java.util.Map;

// Enums with constructors, constant bodies and abstract methods, and
// switches over them (through javac's switch-map class).
public class Enums {
  enum Planet {
    MERCURY(3, 2), VENUS(6, 5), EARTH(6, 6);

    final int radius;
    final int mass;

    Planet(int radius, int mass) {
      this.radius = radius;
      this.mass = mass;
    }

    int weight() {
      return radius * mass;
    }
  }

  enum Operation {
    PLUS {
      int apply(int a, int b) {
        return a + b;
      }
    },
    TIMES {
      int apply(int a, int b) {
        return a * b;
      }
    },
    POWER {
      int apply(int a, int b) {
        int r = 1;
        while (b-- > 0) r *= a;
        return r;
      }
    };

    abstract int apply(int a, int b);
  }

  static String describe(Planet p) {
    switch (p) {
      case MERCURY: return "hot";
      case EARTH: return "home";
      default: return "cloudy";
    }
  }

  public static void main(String[] args) {
    Map<Planet, Integer> weights = new EnumMap<Planet, Integer>(Planet.class);
    for (Planet p : Planet.values()) weights.put(p, p.weight());
    System.out.println(weights);
    for (Planet p : Planet.values()) System.out.println(p + " " + describe(p) + " " + p.ordinal());
    for (Operation op : Operation.values()) System.out.println(op.name() + " " + op.apply(3, 4));
    System.out.println(Planet.valueOf("VENUS").mass);
  }
}
