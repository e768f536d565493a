/*
 * Provides the storage of the descriptor, which starts out all zero.
 */
#include "common/update_descriptor.h"

UpdateDescriptor g_update;
