// Marks the module's two exports. On Windows the export definition file in
// Win/ names them; elsewhere everything else is hidden by the build.
#pragma once

#if defined(_WIN32)
#define KEVRA_EXPORT extern "C"
#else
#define KEVRA_EXPORT extern "C" __attribute__((visibility("default")))
#endif
