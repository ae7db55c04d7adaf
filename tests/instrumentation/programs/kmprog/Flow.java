package kmprog;

/**
 * Control flow the rewritten code must keep: recursion, an exception through
 * several frames, a loop and a try block at the first instruction, both
 * switches, locals past slot 255, two-slot parameters, constructors with a
 * conditional argument and with this(...), and monitors that throw. Each
 * result is checked; a wrong one ends the program with an AssertionError.
 */
public final class Flow {
    private Flow() {}

    public static void main(String[] args) {
        check(fact(10) == 3628800L, "fact");
        check(catchDeep().equals("deep 3"), "catchDeep");
        check(spin(5) == 0, "spin");
        check(tryFirst("42") == 42, "tryFirst good");
        check(tryFirst("x") == -1, "tryFirst bad");
        int table = 0;
        int lookup = 0;
        for (int k = 0; k < 6; k++) {
            table += tableSwitch(k);
            lookup += lookupSwitch(k * 100);
        }
        check(table == 0 + 1 + 2 + 30 + 5 + -5, "tableSwitch " + table);
        check(lookup == 0 + 1 - 200 - 300 - 400 - 500, "lookupSwitch " + lookup);
        check(WideLocals.sum(3) == 3 + 262 + 2 * 261, "wide");
        check(mix(1L << 40, 0.5, 3, -2L) == (double) ((1L << 39) - 1) + 3, "mix");
        Point p = new Point(args.length == 0 ? 4 : 9, 5);
        Point q = new Point(7);
        check(p.x == 4 && p.y == 6 && q.y == 15, "points");
        check(q.moved(1L << 33, 2.0).x == 7 + (1L << 34), "moved");
        Counter c = new Counter();
        for (int i = 1; i <= 4; i++) {
            c.add(i);
        }
        try {
            c.failIfOver(3);
            check(false, "failIfOver");
        } catch (IllegalStateException e) {
            check(after(1) == 1, "after monitor");
        }
        check(c.read() == 10, "read");
        System.out.println("flow " + table + " " + lookup + " " + p.y + " " + c.read());
    }

    private static void check(boolean ok, String what) {
        if (!ok) throw new AssertionError(what);
    }

    static long fact(int n) {
        return n <= 1 ? 1 : n * fact(n - 1);
    }

    static String catchDeep() {
        try {
            return "never " + level1(3);
        } catch (IllegalStateException e) {
            return e.getMessage() + " " + after(3);
        }
    }

    static int level1(int n) {
        return level2(n) + 1;
    }

    static int level2(int n) {
        return level3(n) + 1;
    }

    static int level3(int n) {
        throw new IllegalStateException("deep");
    }

    static int after(int n) {
        return n;
    }

    // The loop's head is the method's first instruction.
    static int spin(int n) {
        do {
            n = down(n);
        } while (n > 0);
        return n;
    }

    static int down(int n) {
        return n - 1;
    }

    // The try block starts at the method's first instruction.
    static int tryFirst(String s) {
        try {
            return Integer.parseInt(s);
        } catch (NumberFormatException e) {
            return fallback();
        }
    }

    static int fallback() {
        return -1;
    }

    static int tableSwitch(int k) {
        switch (k) {
            case 0:
                return zero();
            case 1:
            case 2:
                return small(k);
            case 3:
                return 30;
            case 4:
                return small(k) + 1;
            default:
                return other(k);
        }
    }

    static int lookupSwitch(int k) {
        switch (k) {
            case 0:
                return zero();
            case 100:
                return small(1);
            case 10000:
                return 5;
            case 300:
                return other(k);
            default:
                return -k;
        }
    }

    static int zero() {
        return 0;
    }

    static int small(int k) {
        return k;
    }

    static int other(int k) {
        return -k;
    }

    static double mix(long a, double b, int c, long d) {
        return scale(a + d, b) + c;
    }

    static double scale(long v, double f) {
        return v * f;
    }

    static int norm(int v) {
        return v + 1;
    }
}
