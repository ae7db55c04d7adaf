// Heap allocations through operator new since the process started; the
// replacement lives in a file of its own so that no caller inlines it.
#pragma once

long long allocationCount();
