#ifndef KELMORANT_SHARED_STRINGCOPY_H
#define KELMORANT_SHARED_STRINGCOPY_H

// Owned copies of texts for the class and method records (released with
// delete[]).

// A terminated copy; an empty one for null.
char* copyString(const char* text);
// A terminated copy of exactly `length` bytes (none when length < 1).
char* copyString(const char* text, int length);
// A terminated copy, or null for null.
char* copyStringOrNull(const char* text);
// A copy with every `from` turned into `to`.
char* copyReplacing(const char* text, char from, char to);

#endif
