// Compile-time checks that every host record declared in HostApi.h has the
// host's size, alignment and field offsets, one per row of the host's layout
// table (HostApiLayout.tsv beside this file; the build generates the list). A wrong offset would crash the
// real host while tests against the simulated host, sharing the mistake,
// still pass.
#pragma once

#include <cstddef>

#define KEVRA_LAYOUT_RECORD(record, size, align)                                       \
    static_assert(sizeof(record) == (size), #record ": size differs from the host's"); \
    static_assert(alignof(record) == (align), #record ": alignment differs from the host's");
#define KEVRA_LAYOUT_FIELD(record, field, offset, size)                                         \
    static_assert(offsetof(record, field) == (offset), #record "::" #field ": offset differs"); \
    static_assert(sizeof(record::field) == (size), #record "::" #field ": size differs");
#include "host/HostApiLayout.inc"
#undef KEVRA_LAYOUT_RECORD
#undef KEVRA_LAYOUT_FIELD
