package simvmprog;

/** An exception thrown three calls deep and caught in main, then one more call. */
public final class Throws {
    private Throws() {}

    public static void main(String[] args) {
        try {
            a();
        } catch (IllegalStateException e) {
            System.out.println("caught " + e.getMessage());
        }
        System.out.println("fib " + Fib.of(3));
    }

    static void a() {
        b();
    }

    static void b() {
        c();
    }

    static void c() {
        throw new IllegalStateException("deep");
    }
}
