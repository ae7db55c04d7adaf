/*
 * Reads javap's text line by line and joins two tables that it prints separately for a method: the
 * invoke instructions with their pcs, and the line-number entries. Both are collected until the
 * next method header or the end of the text, when flush matches them and adds the result to the
 * caller's map. The class line has to come first, since method names and unqualified callees are
 * built from it.
 */
#include "CallSiteLines.h"

#include <sstream>
#include <vector>

namespace instrtest {

namespace {

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// "kmprog/Point.\"<init>\":(JI)V" or "small:(I)I" (a method of the class itself).
std::string calleeName(std::string target, const std::string& ownClass) {
  // The first example becomes "kmprog.Point.<init>": cut at the colon, quotes dropped, slashes
  // turned to dots. "small" has no dot left, so the class's own name goes in front.
  target = target.substr(0, target.find(':'));
  std::string name;
  for (char c : target) {
    if (c != '"') name += c == '/' ? '.' : c;
  }
  return name.find('.') == std::string::npos ? ownClass + "." + name : name;
}

}  // namespace

void addCallSiteLines(const std::string& javapText, CallSiteLines& into) {
  std::string ownClass;
  std::string method;
  std::vector<std::pair<unsigned, std::string>> invokes;  // pc and callee of the current method
  std::vector<std::pair<unsigned, unsigned>> lines;       // start pc and line
  auto flush = [&] {
    for (const auto& [pc, callee] : invokes) {
      unsigned best = 0;
      unsigned bestPc = 0;
      bool found = false;
      for (const auto& [start, line] : lines) {
        // Entries may come in any order, so all are looked at. With starts 0 and 8, an invoke at
        // pc 5 takes the line of 0.
        if (start <= pc && (!found || start >= bestPc)) {
          best = line;
          bestPc = start;
          found = true;
        }
      }
      if (found) into[method][callee].insert(best);
    }
    invokes.clear();
    lines.clear();
  };
  std::istringstream in(javapText);
  for (std::string line; std::getline(in, line);) {
    if (!startsWith(line, " ")) {
      // The class line: "final class kmprog.Point {", "public final class kmprog.Flow {".
      const size_t cls = line.find("class ");
      // For "final class kmprog.Point {" the keyword is at 6 and the name runs from 12 to the
      // blank at 24.
      const size_t kind = cls != std::string::npos ? cls + 6 : line.find("interface ") + 10;
      if (cls != std::string::npos || line.find("interface ") != std::string::npos) {
        ownClass = line.substr(kind, line.find_first_of(" <{", kind) - kind);
      }
      continue;
    }
    if (line.size() > 2 && line[2] != ' ' && line.find('(') != std::string::npos) {
      // The collected tables belong to the previous method, so they are stored before its name is
      // replaced.
      flush();
      std::string head = line.substr(2, line.find('(') - 2);
      head = head.substr(head.rfind(' ') == std::string::npos ? 0 : head.rfind(' ') + 1);
      // javap prints a constructor under the full class name, with no method name.
      method = head == ownClass ? ownClass + ".<init>" : ownClass + "." + head;
      continue;
    }
    const size_t colon = line.find(": invoke");
    const size_t comment = line.find("// ");
    if (colon != std::string::npos && comment != std::string::npos) {
      const std::string target = line.substr(comment + 3);
      // An invokedynamic has a comment of another kind and names no called method, so it is left
      // out.
      for (const char* kind : {"Method ", "InterfaceMethod "}) {
        if (startsWith(target, kind)) {
          invokes.emplace_back(std::stoul(line.substr(0, colon)),
                               calleeName(target.substr(std::string(kind).size()), ownClass));
        }
      }
      continue;
    }
    const size_t lineMark = line.find("line ");
    if (lineMark != std::string::npos && line.find_first_not_of(' ') == lineMark) {
      const size_t sep = line.find(':', lineMark);
      if (sep != std::string::npos) {
        lines.emplace_back(std::stoul(line.substr(sep + 1)),
                           std::stoul(line.substr(lineMark + 5, sep - lineMark - 5)));
      }
    }
  }
  // No header follows the last method.
  flush();
}

}  // namespace instrtest
