#ifndef KELMORANT_SHARED_TEMPFILE_H
#define KELMORANT_SHARED_TEMPFILE_H

#include <stdio.h>
#include <sys/types.h>

#include <string>

// Temporary files and directories of the agent. They are named as tempnam
// names them (the directory from TMPDIR, else P_tmpdir, else /tmp; at most
// five characters of the prefix; six random characters), but every file is
// created with O_CREAT|O_EXCL in one step: a name that someone else took is
// never opened, a fresh one is tried instead.
class TempFile {
 public:
  // Files handed to the front end (a snapshot by path, the file of the state
  // answer): the agent's user writes them, everybody may read them.
  static const mode_t FRONT_END_MODE = 0644;

  // Creates a new empty file named after `prefix`, first with mode 0600 and
  // then with `mode`. Returns a read-write descriptor and stores the name in
  // `path`; returns -1 (and leaves `path` empty) when no directory is usable
  // or no file could be created.
  static int create(const char* prefix, mode_t mode, std::string* path);

  // As create, wrapped in a stdio stream opened with `streamMode` ("wb", "w+b").
  static FILE* open(const char* prefix, mode_t mode, const char* streamMode, std::string* path);

  // Creates a new directory (mode 0700) named after `prefix`; false when none
  // could be made.
  static bool createDirectory(const char* prefix, std::string* path);

  // The directory temporary names are made in; empty when none is usable.
  static std::string directory();
  // The name pattern for a prefix: directory, prefix, "XXXXXX".
  static std::string pattern(const char* prefix);
};

#endif
