// The checks of a run's outputs made before anything renders: the one check,
// on every path of a run, that kevra never writes over its input (an output
// that is an input of the run, the same file under another name, through a
// symlink or a hard link, is refused), and that the first output can be
// written at all.
#pragma once

#include <string>
#include <vector>

namespace kevra {

// Throws a UsageError naming the first output that is one of the inputs,
// compared by the files they are (device and inode). Standard streams and
// names that do not exist yet are no clash.
void RefuseOutputsThatAreInputs(const std::vector<std::string> &inputs, const std::vector<std::string> &outputs);

// Throws a UsageError when the output's name is of no format kevra writes,
// and std::runtime_error when it cannot be created. Devices and FIFOs are
// not opened: a FIFO's reader would see the probe's close as the end of the
// data.
void CheckFirstOutputWritable(const std::string &path);

}  // namespace kevra
