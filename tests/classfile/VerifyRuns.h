#ifndef TESTS_CLASSFILE_VERIFYRUNS_H
#define TESTS_CLASSFILE_VERIFYRUNS_H

#include <string>
#include <vector>

// Runs of classfile-tool insert-nops and of the verification harness in the
// real VM, shared by the corpus and the JDK verification tests.
namespace verifyruns {

struct NopSummary {
  bool parsed = false;
  int classes = 0;  // rewritten and written
  int copied = 0;   // unreadable or unwritable, copied unchanged
  int undecodable = 0;
  int rewritten = 0;
  int refused = 0;
  int byCode[5] = {0, 0, 0, 0, 0};
  std::string output;
};

// classfile-tool insert-nops [--placeholder] in out; false when it failed.
bool insertNops(const std::string& in, const std::string& out, bool placeholder, NopSummary* summary);

// The VM with the options, running VerifyHarness with the arguments; its
// standard output in *output. Answers the exit status.
int runHarness(const std::vector<std::string>& vmOptions, const std::vector<std::string>& arguments,
               std::string* output);

// The binary names of the classes below dir, written one a line to file;
// answers how many, or -1 when the directory or the file failed.
int writeClassNames(const std::string& dir, const std::string& file);

// The lines of text that start with prefix.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix);
// How many lines of text contain part.
int countLinesContaining(const std::string& text, const std::string& part);

}  // namespace verifyruns

#endif
