package corpus;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.function.BiFunction;
import java.util.function.Function;
import java.util.function.IntUnaryOperator;
import java.util.function.Supplier;
import java.util.stream.Collectors;

// Lambdas capturing locals and fields, method and constructor references,
// default and static interface methods, and lambdas in constructors.
public class Lambdas {
  interface Greeter {
    String name();

    default String greet(String who) {
      return "hello " + who + " from " + name();
    }

    static Greeter of(String name) {
      return () -> name;
    }
  }

  private final Function<Integer, Integer> adder;
  private int calls;

  Lambdas(int amount) {
    adder = x -> {
      calls++;
      return x + amount;
    };
  }

  static IntUnaryOperator safeDivide(int divisor) {
    return x -> {
      try {
        return x / divisor;
      } catch (ArithmeticException e) {
        return Integer.MIN_VALUE;
      }
    };
  }

  static long factorial(int n) {
    Function<Integer, Long>[] self = new Function[1];
    self[0] = k -> k <= 1 ? 1L : k * self[0].apply(k - 1);
    return self[0].apply(n);
  }

  public static void main(String[] args) {
    Lambdas lambdas = new Lambdas(10);
    System.out.println(lambdas.adder.apply(5) + " " + lambdas.adder.apply(-3) + " " + lambdas.calls);
    System.out.println(Greeter.of("duke").greet("world"));
    System.out.println(safeDivide(3).applyAsInt(10) + " " + safeDivide(0).applyAsInt(10));
    System.out.println(factorial(10));
    List<String> words = Arrays.asList("delta", "alpha", "charlie", "bravo");
    System.out.println(words.stream().filter(w -> w.length() == 5).sorted().collect(Collectors.joining(",")));
    System.out.println(words.stream().map(String::toUpperCase).collect(Collectors.toList()));
    Supplier<List<String>> fresh = ArrayList::new;
    List<String> list = fresh.get();
    words.forEach(list::add);
    BiFunction<String, Integer, Character> charAt = String::charAt;
    System.out.println(list.size() + " " + charAt.apply("lambda", 2));
    int[] counter = {0};
    Runnable tick = () -> counter[0] += 3;
    for (int i = 0; i < 4; i++) tick.run();
    System.out.println(counter[0]);
    System.out.println(words.stream().mapToInt(String::length).sum());
  }
}
