package corpus;

// Both switch kinds at every alignment, string and char switches, fall
// through and switches inside loops.
public class Switches {
  private int field;

  Switches(int field) {
    this.field = field;
  }

  // The switch at pc 1.
  static int dense(int x) {
    switch (x) {
      case 0: return 10;
      case 1: return 11;
      case 2: return 12;
      case 3: return 13;
      case 4: return 14;
      case 5: return 15;
      default: return -1;
    }
  }

  // The switch at pc 4.
  int denseField() {
    switch (field) {
      case -2: return 1;
      case -1: return 2;
      case 0: return 3;
      case 1: return 4;
      default: return 0;
    }
  }

  static int sparse(int x) {
    switch (x) {
      case -5: return 1;
      case 1: return 2;
      case 100: return 3;
      case 1000: return 4;
      case 100000: return 5;
      default: return 0;
    }
  }

  // The switch at pc 2 and 3.
  static int sparseShifted(int a, int b) {
    int sum = a + b;
    switch (sum) {
      case 7: return sum * 2;
      case 70: return sum * 3;
      case 700: return sum * 4;
      default: return sum;
    }
  }

  static String strings(String s) {
    switch (s) {
      case "alpha": return "first";
      case "beta": return "second";
      case "Aa": return "collides";
      case "BB": return "collides too";
      default: return "other";
    }
  }

  static int fallThrough(char c) {
    int n = 0;
    switch (c) {
      case 'a':
        n += 1;
      case 'b':
        n += 10;
        break;
      case 'z':
        n += 100;
      default:
        n += 1000;
    }
    return n;
  }

  static int inLoop(int limit) {
    int total = 0;
    for (int i = 0; i < limit; i++) {
      switch (i % 4) {
        case 0: total += 1; break;
        case 1: continue;
        case 2: total *= 2; break;
        default:
          switch (i) {
            case 3: total -= 1; break;
            case 1003: total = 0; break;
            default: total += 7;
          }
      }
    }
    return total;
  }

  public static void main(String[] args) {
    StringBuilder sb = new StringBuilder();
    for (int i = -1; i < 7; i++) sb.append(dense(i)).append(' ');
    System.out.println(sb);
    sb.setLength(0);
    for (int i = -3; i < 3; i++) sb.append(new Switches(i).denseField()).append(' ');
    System.out.println(sb);
    int[] keys = {-5, 1, 2, 100, 1000, 100000};
    sb.setLength(0);
    for (int key : keys) sb.append(sparse(key)).append(' ');
    System.out.println(sb);
    System.out.println(sparseShifted(3, 4) + " " + sparseShifted(60, 10) + " " + sparseShifted(1, 1));
    String[] words = {"alpha", "beta", "Aa", "BB", "gamma"};
    for (String word : words) System.out.println(strings(word));
    System.out.println(fallThrough('a') + " " + fallThrough('b') + " " + fallThrough('z') + " "
        + fallThrough('q'));
    System.out.println(inLoop(20));
  }
}
