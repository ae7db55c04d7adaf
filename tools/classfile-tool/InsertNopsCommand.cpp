/*
 * Rewrites a tree of classes one at a time and reports what became of them. Each file is read into
 * memory, parsed, passed through nops::insertNops and serialized again; a class that yields no new
 * bytes is written from the bytes read. One tally runs through all classes and supplies the
 * closing totals. The first I/O error ends the run, leaving the files written so far in place.
 */
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "ClassCorpus.h"
#include "Commands.h"
#include "NopInsertion.h"
#include "RoundTrip.h"
#include "dravencorc/io/ClassFileWriter_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"

// insert-nops [--placeholder] IN OUT: every class below IN with a
// stack-neutral iconst_0, pop in front of every instruction of every method
// (see NopInsertion.h), written to OUT at the path it had below IN. Classes
// that cannot be read or written are copied unchanged. Exits 2 on I/O errors.
int runInsertNops(int argc, char** argv) {
  // The option is recognized only with exactly three arguments; with two, the first is taken as IN
  // whatever it looks like.
  bool placeholder = argc == 3 && std::strcmp(argv[0], "--placeholder") == 0;
  if (placeholder) {
    argc--;
    argv++;
  }
  if (argc != 2) return usageError();
  std::string in = argv[0];
  std::string out = argv[1];
  std::vector<std::string> paths;
  if (!classcorpus::listClassFiles(in, &paths)) {
    std::fprintf(stderr, "cannot read directory %s\n", in.c_str());
    return 2;
  }
  nops::Tally tally;
  int written = 0;
  int copied = 0;
  std::vector<unsigned char> bytes;
  for (const std::string& path : paths) {
    if (!classcorpus::readFile(path, &bytes)) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 2;
    }
    std::string target = out + "/" + std::filesystem::relative(path, in).string();
    dravencor::ClassFile* cf = roundtrip::readInTwoStages(bytes.data(), static_cast<int>(bytes.size()));
    char* rewritten = nullptr;
    int length = 0;
    if (!cf->getReadError()) {
      // The tally's list grows across classes, so the old size marks where this class's entries
      // begin: with 5 entries before and 7 after, entries 5 and 6 are printed.
      size_t reported = tally.notRewritten.size();
      nops::insertNops(cf, placeholder, &tally);
      for (size_t i = reported; i < tally.notRewritten.size(); i++) {
        std::printf("method kept: %s %s\n", path.c_str(), tally.notRewritten[i].c_str());
      }
      length = dravencor::ClassFileWriter::writeToByteArray(&rewritten, cf);
    }
    // The class is released whether or not it could be read. The serialized array is separate from
    // it and is deleted after the write.
    cf->freeInstance();
    bool ok;
    // Null covers both ways to get no output: a read error and a writer that produced nothing.
    if (rewritten != nullptr) {
      ok = classcorpus::writeFile(target, rewritten, static_cast<size_t>(length));
      written++;
    } else {
      std::printf("copied unchanged: %s\n", path.c_str());
      ok = classcorpus::writeFile(target, reinterpret_cast<const char*>(bytes.data()), bytes.size());
      copied++;
    }
    // Deleted before the result is checked, so that the error return does not leak it; deleting
    // null does nothing.
    delete[] rewritten;
    if (!ok) {
      std::fprintf(stderr, "cannot write %s\n", target.c_str());
      return 2;
    }
  }
  std::printf("%d classes rewritten, %d copied unchanged, %d methods undecodable\n", written, copied,
              tally.undecodable);
  std::printf("%d methods rewritten, %d refused (1: %d, 2: %d, 3: %d, 4: %d)\n", tally.rewritten,
              tally.refusedTotal(), tally.refused[1], tally.refused[2], tally.refused[3],
              tally.refused[4]);
  std::fflush(stdout);
  return 0;
}
