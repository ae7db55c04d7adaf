# Writes the corpus programs whose bodies are too repetitive to keep by hand
# into OUTPUT_DIR/corpus: Wide (more locals than an unprefixed index reaches)
# and Big (a branch that outgrows 16 bits once code is inserted).
set(_wide "package corpus;\n\n")
string(APPEND _wide "// Generated: locals beyond index 255 need the wide prefix.\n")
string(APPEND _wide "public class Wide {\n  static long wide(int seed) {\n    int v0 = seed")
foreach(_i RANGE 1 269)
  math(EXPR _previous "${_i} - 1")
  string(APPEND _wide ",\n        v${_i} = v${_previous} + 1")
endforeach()
string(APPEND _wide ";
    long big = v269;
    double d = v260;
    String s = \"s\" + v265;
    for (int i = 0; i < 3; i++) {
      v268 += 300;
      v269 -= 129;
      big += v268 * (long) v1;
      d *= 1.5;
    }
    return big + (long) d + s.length() + v0 + v100 + v255 + v256 + v269;
  }

  public static void main(String[] args) {
    System.out.println(wide(3) + \" \" + wide(-40));
  }
}
")

string(REPEAT "      x = x * 31 + 7;\n" 2000 _statements)
set(_big "package corpus;

// Generated: the branch over the body of big() no longer fits in 16 bits
// once code is inserted in front of every instruction, so that method is
// left as it was.
public class Big {
  static int big(int x) {
    if (x > 0) {
${_statements}    }
    return x;
  }

  static int small(int x) {
    return x + 1;
  }

  public static void main(String[] args) {
    System.out.println(big(1) + \" \" + big(-1) + \" \" + small(2));
  }
}
")

file(MAKE_DIRECTORY ${OUTPUT_DIR}/corpus)
file(WRITE ${OUTPUT_DIR}/corpus/Wide.java "${_wide}")
file(WRITE ${OUTPUT_DIR}/corpus/Big.java "${_big}")
