#ifndef KELMORANT_SHARED_FILTERCONFIG_H
#define KELMORANT_SHARED_FILTERCONFIG_H

#include <vector>

// The class filter list of a session configuration: filter strings in the
// order they were given, and whether the list is inclusive. A filter of the
// other kind is stored with a leading "-", which makes it count the other way.
class FilterConfig {
 private:
  std::vector<char*> _filters;  // owned, NUL-terminated
  bool _filterInclusive;        // false: the list holds exclusive filters

 public:
  FilterConfig() : _filterInclusive(false) {}
  // Copies the kind and adds every filter of the source through addFilter.
  FilterConfig(const FilterConfig& other);
  FilterConfig& operator=(const FilterConfig&) = delete;
  ~FilterConfig();

  std::vector<char*>& getFilters() { return _filters; }
  bool isFilterInclusive() const { return _filterInclusive; }
  void setFilterInclusive(bool inclusive) { _filterInclusive = inclusive; }

  // Appends a copy of the filter without leading and trailing white space;
  // nothing when that leaves it empty.
  void addFilter(const char* filter);
};

#endif
