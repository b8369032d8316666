// The one check, on every path of a run, that kevra never writes over its
// input: before anything renders, an output that is an input of the run (the
// same file under another name, through a symlink or a hard link) is refused.
#pragma once

#include <string>
#include <vector>

namespace kevra {

// Throws a UsageError naming the first output that is one of the inputs,
// compared by the files they are (device and inode). Standard streams and
// names that do not exist yet are no clash.
void RefuseOutputsThatAreInputs(const std::vector<std::string> &inputs, const std::vector<std::string> &outputs);

}  // namespace kevra
