package kmprog;

import java.util.function.IntUnaryOperator;

/**
 * Newer language forms: lambdas, a record, an enum with constant bodies and
 * a switch over it, an interface's static, private and default methods, and
 * two named threads. Each result is checked; a wrong one ends the program
 * with an AssertionError.
 */
public final class Modern {
    private Modern() {}

    public static void main(String[] args) throws InterruptedException {
        IntUnaryOperator twice = v -> doubled(v);
        int s = 0;
        for (int i = 0; i < 3; i++) {
            s += twice.applyAsInt(i);
        }
        check(s == 6, "lambda " + s);

        Pair p = Pair.of(9, 2);
        Pair q = new Pair(2, 9);
        check(p.left() == 2 && p.sum() == 11, "pair");
        check(p.equals(q) && p.toString().equals("Pair[left=2, right=9]"), "record");

        int folded = 1;
        for (Op op : Op.values()) {
            folded = op.apply(folded, 3);
            folded += weight(op);
        }
        check(folded == ((1 + 3) + 1) * 3 + 2, "enum " + folded);

        Shape square = Shape.square(3);
        Shape circle = new Circle(2);
        check(square.halfArea() == 4.5, "square");
        check(circle.halfArea() > 6.28 && circle.halfArea() < 6.29, "circle");

        int[] results = new int[2];
        Thread a = new Thread(() -> results[0] = work(4), "worker-a");
        Thread b = new Thread(new Task(results, 3), "worker-b");
        a.start();
        a.join();
        b.start();
        b.join();
        check(results[0] == 16 && results[1] == 9, "threads");
        System.out.println("modern " + s + " " + p + " " + folded + " " + results[0] + " " + results[1]);
    }

    private static void check(boolean ok, String what) {
        if (!ok) throw new AssertionError(what);
    }

    static int doubled(int v) {
        return 2 * v;
    }

    static int weight(Op op) {
        switch (op) {
            case ADD:
                return 1;
            case MUL:
                return 2;
            default:
                return 0;
        }
    }

    static int work(int n) {
        int sum = 0;
        for (int i = 0; i < n; i++) {
            sum += doubled(n) / 2;
        }
        return sum;
    }
}

record Pair(int left, int right) {
    Pair {
        if (left > right) throw new IllegalArgumentException("unordered");
    }

    static Pair of(int a, int b) {
        return new Pair(Math.min(a, b), Math.max(a, b));
    }

    int sum() {
        return left + right;
    }
}

enum Op {
    ADD {
        @Override
        int apply(int a, int b) {
            return a + b;
        }
    },
    MUL {
        @Override
        int apply(int a, int b) {
            return a * b;
        }
    };

    abstract int apply(int a, int b);
}

interface Shape {
    double area();

    static Shape square(double side) {
        return () -> side * side;
    }

    default double halfArea() {
        return half(area());
    }

    private static double half(double v) {
        return v / 2;
    }
}

final class Circle implements Shape {
    private final double radius;

    Circle(double radius) {
        this.radius = radius;
    }

    @Override
    public double area() {
        return Math.PI * radius * radius;
    }
}

final class Task implements Runnable {
    private final int[] results;
    private final int n;

    Task(int[] results, int n) {
        this.results = results;
        this.n = n;
    }

    @Override
    public void run() {
        results[1] = Modern.work(n);
    }
}
