// Whether this build runs under a sanitizer's runtime (scripts/test-sanitizers.sh
// builds with clang; GCC says so by its own macros).
#pragma once

#if defined(__has_feature)
#define KEVRA_HAS_FEATURE(x) __has_feature(x)
#else
#define KEVRA_HAS_FEATURE(x) 0
#endif

#if defined(__SANITIZE_ADDRESS__) || KEVRA_HAS_FEATURE(address_sanitizer)
#define KEVRA_ADDRESS_SANITIZER 1
#else
#define KEVRA_ADDRESS_SANITIZER 0
#endif

// Sanitizers whose runtime brings its own allocator in place of glibc's.
#if KEVRA_ADDRESS_SANITIZER || defined(__SANITIZE_THREAD__) || KEVRA_HAS_FEATURE(thread_sanitizer) || \
    KEVRA_HAS_FEATURE(memory_sanitizer)
#define KEVRA_SANITIZER_ALLOCATOR 1
#else
#define KEVRA_SANITIZER_ALLOCATOR 0
#endif
