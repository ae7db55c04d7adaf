package corpus;

// Synchronized blocks and methods, nested, left by exceptions and returns.
public class Locks {
  private final Object lock = new Object();
  private int counter;

  synchronized int increment(int by) {
    counter += by;
    return counter;
  }

  int guarded(int n) {
    synchronized (lock) {
      if (n < 0) throw new IllegalArgumentException("negative");
      for (int i = 0; i < n; i++) {
        synchronized (this) {
          counter++;
          if (counter > 100) return -1;
        }
      }
      return counter;
    }
  }

  static String onClass(int n) {
    synchronized (Locks.class) {
      try {
        synchronized (String.class) {
          if (n == 0) throw new IllegalStateException("zero");
          return "ok " + n;
        }
      } catch (IllegalStateException e) {
        return "caught " + e.getMessage();
      }
    }
  }

  public static void main(String[] args) {
    Locks locks = new Locks();
    System.out.println(locks.increment(5) + " " + locks.guarded(3));
    try {
      locks.guarded(-1);
    } catch (IllegalArgumentException e) {
      System.out.println("refused " + e.getMessage());
    }
    System.out.println(locks.guarded(200));
    System.out.println(onClass(0) + " " + onClass(4));
    System.out.println(Thread.holdsLock(locks.lock));
  }
}
