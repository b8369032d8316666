// What loading shared objects would add to the process's address space,
// found before loading them: the span of every object they need, directly
// or through others, that the process has not mapped yet, each counted once.
// Under an address-space limit a run sets this much aside for the modules it
// may load later, and nothing for those already loaded (they are part of
// what the process maps now).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kevra {

// The bytes the dynamic loader would map for `paths` and the libraries they
// need that are not mapped now. A library that cannot be found or read is
// left out (the loader would fail on it anyway).
std::uint64_t UnmappedLibraryBytes(const std::vector<std::string> &paths);

}  // namespace kevra
