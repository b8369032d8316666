// The image library's own threads: OpenImageIO's pool (its "threads") and
// OpenEXR's (its "exr_threads"), each a thread a CPU of the machine by
// default, whatever CPUs the process may use and however many frames run
// at once. kevra sizes both to the cores a frame of the run has.
#pragma once

namespace kevra {

// Threads for one call into the library at a time; 1 or less: the calling
// thread does the work alone.
void LibrarySetThreads(int threads);

}  // namespace kevra
