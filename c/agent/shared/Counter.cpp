/*
 * Defines the clock's shared state, unset until Counter::init runs.
 */
#include "shared/Counter.h"

bool Counter::initialized = false;
unsigned int Counter::s_startTime = 0;
