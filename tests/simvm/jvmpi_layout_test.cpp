// The JVMPI declarations keep the published layout: a VM that offers
// version 1 calls through the same slots and fills the same fields.
#include <cstddef>

#include <gtest/gtest.h>

#include "platform/jvmpi.h"

extern "C" {
size_t jvmpiInterfaceSizeInC(void);
size_t jvmpiEventSizeInC(void);
size_t jvmpiResumeThreadListOffsetInC(void);
size_t jvmpiClassIdOffsetInC(void);
}

namespace {

constexpr size_t kSlot = sizeof(void*);

TEST(JvmpiLayout, InterfaceSlotsComeInThePublishedOrder) {
  const size_t slots[] = {
      offsetof(JVMPI_Interface, version),
      offsetof(JVMPI_Interface, NotifyEvent),
      offsetof(JVMPI_Interface, EnableEvent),
      offsetof(JVMPI_Interface, DisableEvent),
      offsetof(JVMPI_Interface, RequestEvent),
      offsetof(JVMPI_Interface, GetCallTrace),
      offsetof(JVMPI_Interface, ProfilerExit),
      offsetof(JVMPI_Interface, RawMonitorCreate),
      offsetof(JVMPI_Interface, RawMonitorEnter),
      offsetof(JVMPI_Interface, RawMonitorExit),
      offsetof(JVMPI_Interface, RawMonitorWait),
      offsetof(JVMPI_Interface, RawMonitorNotifyAll),
      offsetof(JVMPI_Interface, RawMonitorDestroy),
      offsetof(JVMPI_Interface, GetCurrentThreadCpuTime),
      offsetof(JVMPI_Interface, SuspendThread),
      offsetof(JVMPI_Interface, ResumeThread),
      offsetof(JVMPI_Interface, GetThreadStatus),
      offsetof(JVMPI_Interface, ThreadHasRun),
      offsetof(JVMPI_Interface, CreateSystemThread),
      offsetof(JVMPI_Interface, SetThreadLocalStorage),
      offsetof(JVMPI_Interface, GetThreadLocalStorage),
      offsetof(JVMPI_Interface, DisableGC),
      offsetof(JVMPI_Interface, EnableGC),
      offsetof(JVMPI_Interface, RunGC),
      offsetof(JVMPI_Interface, GetThreadObject),
      offsetof(JVMPI_Interface, GetMethodClass),
      offsetof(JVMPI_Interface, jobjectID2jobject),
      offsetof(JVMPI_Interface, jobject2jobjectID),
      offsetof(JVMPI_Interface, SuspendThreadList),
      offsetof(JVMPI_Interface, ResumeThreadList),
  };
  for (size_t i = 0; i < sizeof slots / sizeof slots[0]; ++i) EXPECT_EQ(slots[i], i * kSlot) << "slot " << i;
  EXPECT_EQ(sizeof(JVMPI_Interface), 30 * kSlot);
}

TEST(JvmpiLayout, EventFieldsSitWhereTheVmWritesThem) {
  struct Field {
    const char* name;
    size_t offset;
    size_t expected;
  };
  const size_t u = 2 * kSlot;  // after event_type (padded) and env_id
#define AT(path, expected) {#path, offsetof(JVMPI_Event, path), expected}
  const Field fields[] = {
      AT(event_type, 0),
      AT(env_id, kSlot),
      AT(u.method.method_id, u),
      AT(u.method_entry2.obj_id, u + 8),
      AT(u.obj_alloc.arena_id, u),
      AT(u.obj_alloc.class_id, u + 8),
      AT(u.obj_alloc.is_array, u + 16),
      AT(u.obj_alloc.size, u + 20),
      AT(u.obj_alloc.obj_id, u + 24),
      AT(u.obj_move.obj_id, u + 8),
      AT(u.obj_move.new_arena_id, u + 16),
      AT(u.obj_move.new_obj_id, u + 24),
      AT(u.thread_start.thread_name, u),
      AT(u.thread_start.group_name, u + 8),
      AT(u.thread_start.parent_name, u + 16),
      AT(u.thread_start.thread_id, u + 24),
      AT(u.thread_start.thread_env_id, u + 32),
      AT(u.class_load.source_name, u + 8),
      AT(u.class_load.num_interfaces, u + 16),
      AT(u.class_load.num_methods, u + 20),
      AT(u.class_load.methods, u + 24),
      AT(u.class_load.num_static_fields, u + 32),
      AT(u.class_load.statics, u + 40),
      AT(u.class_load.num_instance_fields, u + 48),
      AT(u.class_load.instances, u + 56),
      AT(u.class_load.class_id, u + 64),
      AT(u.class_load_hook.class_data_len, u + 8),
      AT(u.class_load_hook.new_class_data, u + 16),
      AT(u.class_load_hook.new_class_data_len, u + 24),
      AT(u.class_load_hook.malloc_f, u + 32),
      AT(u.heap_dump.begin, u + 8),
      AT(u.heap_dump.end, u + 16),
      AT(u.heap_dump.num_traces, u + 24),
      AT(u.heap_dump.traces, u + 32),
      AT(u.raw_monitor.id, u + 8),
      AT(u.monitor_wait.timeout, u + 8),
      AT(u.monitor_dump.end, u + 8),
      AT(u.monitor_dump.num_traces, u + 16),
      AT(u.monitor_dump.traces, u + 24),
      AT(u.monitor_dump.threads_status, u + 32),
  };
#undef AT
  for (const Field& f : fields) EXPECT_EQ(f.offset, f.expected) << f.name;
  EXPECT_EQ(offsetof(JVMPI_Method, start_lineno), 16u);
  EXPECT_EQ(offsetof(JVMPI_Method, method_id), 24u);
  EXPECT_EQ(offsetof(JVMPI_CallFrame, method_id), 8u);
  EXPECT_EQ(offsetof(JVMPI_CallTrace, num_frames), 8u);
  EXPECT_EQ(offsetof(JVMPI_CallTrace, frames), 16u);
}

TEST(JvmpiLayout, CAndCppAgree) {
  EXPECT_EQ(jvmpiInterfaceSizeInC(), sizeof(JVMPI_Interface));
  EXPECT_EQ(jvmpiEventSizeInC(), sizeof(JVMPI_Event));
  EXPECT_EQ(jvmpiResumeThreadListOffsetInC(), offsetof(JVMPI_Interface, ResumeThreadList));
  EXPECT_EQ(jvmpiClassIdOffsetInC(), offsetof(JVMPI_Event, u.class_load.class_id));
}

}  // namespace
