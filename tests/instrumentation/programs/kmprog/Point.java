package kmprog;

/** Constructors: one calling a static method, one delegating with this(...). */
final class Point {
    final long x;
    final int y;

    Point(long x, int y) {
        this.x = x;
        this.y = Flow.norm(y);
    }

    Point(int v) {
        this(v, v * 2);
    }

    Point moved(long dx, double factor) {
        return new Point(x + (long) (dx * factor), y - 1);
    }
}
