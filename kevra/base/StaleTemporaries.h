// kevra's own temporary files (".NAME.tmp-" and nine digits, beside the file
// they become) left by a run that was killed before it could remove them
// (SIGKILL, a crash, a power cut). A run holds a lock on each of its
// temporaries for as long as it writes it; the system drops the lock when
// the process goes, however it goes. A later run into the same folder
// removes the temporaries of this naming, of its own user, that no process
// holds and that are old enough not to be one another run has just made.
#pragma once

#include <string>

namespace kevra {

// Takes the lock that marks the temporary open at fd as in use.
void MarkTemporaryInUse(int fd);

// Removes the stale temporaries in the folder ("" for the current one), once
// per folder and process.
void ClearStaleTemporaries(const std::string &dir);

// Whether a file name is one of kevra's temporaries.
bool IsTemporaryName(const std::string &name);

}  // namespace kevra
