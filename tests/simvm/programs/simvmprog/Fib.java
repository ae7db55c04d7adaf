package simvmprog;

/** Recursion, for call trees. */
public final class Fib {
    private Fib() {}

    public static int of(int n) {
        return n < 2 ? n : of(n - 1) + of(n - 2);
    }
}
