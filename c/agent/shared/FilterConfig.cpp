/*
 * Keeps a list of trimmed filter strings that it allocates and frees itself.
 */
#include "shared/FilterConfig.h"

#include "shared/SessionConfigHelper.h"

FilterConfig::FilterConfig(const FilterConfig& other) : _filterInclusive(other._filterInclusive) {
  for (char* filter : other._filters) {
    // Copies the text, not the pointer, so that each destructor frees its own strings.
    addFilter(filter);
  }
}

FilterConfig::~FilterConfig() {
  for (char* filter : _filters) {
    delete[] filter;
  }
}

void FilterConfig::addFilter(const char* filter) {
  char* trimmed = SessionConfigHelper::trimNew(filter);
  if (trimmed == nullptr) {
    return;
  }
  if (trimmed[0] == '\0') {
    delete[] trimmed;
    return;
  }
  _filters.push_back(trimmed);
}
