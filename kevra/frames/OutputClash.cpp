/*
 * Goes by what stat reports: inputs become a set of device and inode pairs that each existing
 * output is looked up in, and the first output is then tried out.
 */
#include "frames/OutputClash.h"

#include <sys/stat.h>

#include <set>
#include <utility>

#include "base/AtomicFile.h"
#include "base/Errors.h"
#include "frames/FrameFiles.h"

namespace kevra {

void RefuseOutputsThatAreInputs(const std::vector<std::string> &inputs, const std::vector<std::string> &outputs) {
    std::set<std::pair<dev_t, ino_t>> files;
    for (const std::string &input : inputs) {
        struct stat st {};
        if (!input.empty() && !IsStdStream(input) && stat(input.c_str(), &st) == 0)
            files.insert({st.st_dev, st.st_ino});
    }
    for (const std::string &output : outputs) {
        struct stat st {};
        // stat follows symlinks, so a link is compared as its target.
        if (IsStdStream(output) || stat(output.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (files.count({st.st_dev, st.st_ino}) > 0) {
            throw UsageError("--output " + output + " is an input of this run: kevra never writes over its input");
        }
    }
}

void CheckFirstOutputWritable(const std::string &path) {
    try {
        // Called only for its exception, rethrown as a usage error.
        OutputFormat(path);
    } catch (const std::runtime_error &e) {
        throw UsageError(e.what());
    }
    struct stat st {};
    if (IsStdStream(path) || (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) return;
    // Never committed: creating it is the whole test.
    AtomicFile probe(path);
}

}  // namespace kevra
