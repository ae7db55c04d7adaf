#ifndef DRAVENCOR_STRUCTURES_MARKERATTRIBUTE_DV_H
#define DRAVENCOR_STRUCTURES_MARKERATTRIBUTE_DV_H

#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/AttributeInfo_dv.h"

namespace dravencor {

// An attribute without body that only marks its member or class. Kind names
// itself (ATTRIBUTE_NAME) and declares its run-time type; its pool, the
// empty body and the debug line are the same for every marker.
template <class Kind>
class MarkerAttribute : public AttributeInfo {
 public:
  static inline dv_helper::InstancePool<Kind>* instancePool = nullptr;
  static Kind* getInstance() { return takeInitializedInstance(instancePool); }
  void freeInstance() override { instancePool->freeInstance(static_cast<Kind*>(this)); }
  void initInstance() { AttributeInfo::initInstance(); }

  void read(DataInput*) override {}
  void write(DataOutput* out) override { writeHeader(out); }
  int getAttributeLength() override { return 0; }
  void debug(const char* prefix) { Log::debug("%s %s attribute", prefix, Kind::ATTRIBUTE_NAME); }
};

}  // namespace dravencor

#endif
