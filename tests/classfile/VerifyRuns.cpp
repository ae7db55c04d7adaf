/*
 * Runs the class file tool and a Java VM as child processes and boils their text output down to
 * counts and lines that tests can compare. The parsing depends on the exact wording of the tool's
 * summary lines, so the two have to change together.
 */
#include "VerifyRuns.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "ClassCorpus.h"
#include "Subprocess.h"

namespace verifyruns {

// The output is stored before the exit status is looked at, so a caller can print it after a
// failure. Success needs exit status 0 and both summary lines.
bool insertNops(const std::string& in, const std::string& out, bool placeholder, NopSummary* summary) {
  std::vector<std::string> command = {CLASSFILE_TOOL, "insert-nops"};
  if (placeholder) command.push_back("--placeholder");
  command.push_back(in);
  command.push_back(out);
  if (subprocess::run(command, &summary->output) != 0) return false;
  std::istringstream lines(summary->output);
  std::string line;
  int found = 0;
  while (std::getline(lines, line)) {
    int v[6];
    // sscanf returns the number of values converted; a partial match such as another line starting
    // with a number falls short of 3.
    if (std::sscanf(line.c_str(), "%d classes rewritten, %d copied unchanged, %d methods undecodable",
                    &v[0], &v[1], &v[2]) == 3) {
      summary->classes = v[0];
      summary->copied = v[1];
      summary->undecodable = v[2];
      found++;
    } else if (std::sscanf(line.c_str(), "%d methods rewritten, %d refused (1: %d, 2: %d, 3: %d, 4: %d)",
                           &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6) {
      summary->rewritten = v[0];
      summary->refused = v[1];
      // Codes 1 to 4 index byCode directly and come from v[2] to v[5]; element 0 is not set here.
      for (int code = 1; code <= 4; code++) summary->byCode[code] = v[code + 1];
      found++;
    }
  }
  summary->parsed = found == 2;
  return summary->parsed;
}

// VM options must precede the class name, since java passes whatever follows it to the program.
int runHarness(const std::vector<std::string>& vmOptions, const std::vector<std::string>& arguments,
               std::string* output) {
  std::vector<std::string> command = {KELMORANT_JAVA, "-XX:-UsePerfData"};  // nothing kept in /tmp
  command.insert(command.end(), vmOptions.begin(), vmOptions.end());
  command.push_back("-cp");
  command.push_back(std::string(CLASSFILE_VERIFY_DIR) + "/harness");
  command.push_back("VerifyHarness");
  command.insert(command.end(), arguments.begin(), arguments.end());
  return subprocess::run(command, output);
}

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> result;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Searching backwards from position 0 can match only at the start of the line.
    if (line.rfind(prefix, 0) == 0) result.push_back(line);
  }
  return result;
}

int countLinesContaining(const std::string& text, const std::string& part) {
  int count = 0;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(part) != std::string::npos) count++;
  }
  return count;
}

// Answers the number of names written, or -1 if the listing or the output stream fails.
int writeClassNames(const std::string& dir, const std::string& file) {
  std::vector<std::string> paths;
  if (!classcorpus::listClassFiles(dir, &paths)) return -1;
  std::ofstream out(file);
  int count = 0;
  for (const std::string& path : paths) {
    // Cuts off dir with its slash and the six characters of .class: under /t,
    // /t/java/lang/String.class becomes java.lang.String. A dir ending in a slash would cost the
    // name its first letter.
    std::string name = path.substr(dir.size() + 1, path.size() - dir.size() - 1 - 6);
    for (char& c : name) {
      if (c == '/') c = '.';
    }
    out << name << '\n';
    count++;
  }
  return out ? count : -1;
}

}  // namespace verifyruns
