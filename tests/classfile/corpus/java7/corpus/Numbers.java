package corpus;

// Long and double parameters and locals in static and instance methods,
// conversions, comparisons, and multi-dimensional arrays.
public class Numbers {
  private final long base;
  private final double scale;

  Numbers(long base, double scale) {
    this.base = base;
    this.scale = scale;
  }

  static long mix(long a, int b, double c, long d) {
    long r = a * 31 + b;
    if (c > 1.5) r ^= d;
    else r -= d;
    return r;
  }

  double scaled(long value, float factor, double offset) {
    double v = (value + base) * scale * factor + offset;
    return v < 0 ? -v : v;
  }

  static int compare(long a, long b, double x, double y) {
    int result = 0;
    if (a < b) result += 1;
    if (x >= y) result += 10;
    if (Double.isNaN(x) || x != x) result += 100;
    return result;
  }

  static long sum(long[][] grid) {
    long total = 0;
    for (long[] row : grid) {
      for (long cell : row) total += cell;
    }
    return total;
  }

  static String conversions(int i, long l, float f, double d) {
    byte b = (byte) i;
    short s = (short) l;
    char c = (char) (i + 'A');
    return b + " " + s + " " + c + " " + (int) f + " " + (long) d + " " + (float) d + " " + (i >>> 3)
        + " " + (l << 5) + " " + (l >> 2);
  }

  public static void main(String[] args) {
    System.out.println(mix(5L, 3, 2.0, 0xFFL) + " " + mix(-7L, 1, 0.5, 9L));
    System.out.println(new Numbers(10L, 0.25).scaled(6L, 2.0f, -1.5));
    System.out.println(compare(1L, 2L, 3.0, 3.0) + " " + compare(5L, 2L, Double.NaN, 1.0));
    long[][] grid = new long[3][4];
    for (int i = 0; i < 3; i++) {
      for (int j = 0; j < 4; j++) grid[i][j] = (long) i * 1000000000L + j;
    }
    System.out.println(sum(grid));
    int[][][] cube = new int[2][3][4];
    cube[1][2][3] = 42;
    System.out.println(cube[1][2][3] + cube.length + cube[0].length + cube[0][0].length);
    double[] doubles = {1.5, 2.25, -0.125};
    double acc = 0;
    for (double d : doubles) acc += d * d;
    System.out.println(acc);
    System.out.println(conversions(300, 70000L, 3.75f, -2.5e10));
  }
}
