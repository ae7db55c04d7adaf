#ifndef KELMORANT_SHARED_DV_HELPER_INSTANCEPOOL_H
#define KELMORANT_SHARED_DV_HELPER_INSTANCEPOOL_H

#include "shared/InstancePool.h"

namespace dv_helper {

// The class-file library's free list (its object model, the pooled string):
// the agent's InstancePool under the library's own name.
template <class T>
class InstancePool : public ::InstancePool<T> {};

}  // namespace dv_helper

#endif
