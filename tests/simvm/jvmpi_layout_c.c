/* The declarations compile as C, with the same layout as in C++. */
#include <stddef.h>

#include "platform/jvmpi.h"

size_t jvmpiInterfaceSizeInC(void) { return sizeof(JVMPI_Interface); }
size_t jvmpiEventSizeInC(void) { return sizeof(JVMPI_Event); }
size_t jvmpiResumeThreadListOffsetInC(void) { return offsetof(JVMPI_Interface, ResumeThreadList); }
size_t jvmpiClassIdOffsetInC(void) { return offsetof(JVMPI_Event, u.class_load.class_id); }
