package simvmprog;

import java.util.Arrays;

/**
 * Methods with int, long, double, object and array parameters and results, void
 * ones, static ones, a constructor and one that throws, for probe hooks.
 */
public final class Probed {
    private final String name;

    public Probed(String name) {
        this.name = name;
    }

    @Override
    public String toString() {
        return "Probed(" + name + ")";
    }

    static int add(int a, int b) {
        return a + b;
    }

    static int pick(int first, int second) {
        return first > second ? first : second;
    }

    long scale(long value, double factor) {
        return (long) (value * factor);
    }

    static double half(double value) {
        return value / 2;
    }

    String join(String[] parts, Object extra) {
        return String.join("+", parts) + extra;
    }

    static int[] twice(int[] values) {
        int[] result = new int[values.length];
        for (int i = 0; i < values.length; i++) {
            result[i] = 2 * values[i];
        }
        return result;
    }

    void touch() {
        if (name.isEmpty()) {
            return;
        }
        System.out.println("touched " + name);
    }

    /** Never called: a native without body, which no probe can hook. */
    static native int outside();

    static void fail(String why) {
        throw new IllegalStateException(why);
    }

    public static void main(String[] args) {
        Probed p = new Probed("p");
        System.out.println("add " + add(2, 3));
        System.out.println("pick " + pick(4, 9));
        System.out.println("scale " + p.scale(7L, 1.5));
        System.out.println("half " + half(5.0));
        System.out.println("join " + p.join(new String[] {"a", "b"}, 4));
        System.out.println("twice " + Arrays.toString(twice(new int[] {1, 2})));
        p.touch();
        try {
            fail("no");
        } catch (IllegalStateException e) {
            System.out.println("caught " + e.getMessage());
        }
    }
}
