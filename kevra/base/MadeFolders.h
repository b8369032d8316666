// The folders a run makes on the way to its outputs, remembered so that a
// run that fails takes back those it left empty: `-o new/a/b/f_%d.png`
// failing at its first frame, or stopped by Ctrl-C before it, leaves no new/,
// while folders that were there before, or that hold frames written before
// the failure, stay.
#pragma once

#include <string>
#include <system_error>

namespace kevra {

// Makes the folder and its missing parents (as mkdir -p), remembering
// each one it made; sets `error` as std::filesystem::create_directories
// does. Safe from any thread.
void MakeFolders(const std::string &folder, std::error_code &error);

// Removes the remembered folders that are empty, deepest first, as the run
// ends; MakeFolders makes none after it (it fails with EINTR).
void RemoveEmptyMadeFolders();

// The same from a signal handler (async-signal-safe; it takes no lock), for
// where no thread waits for the signals: a folder another thread makes at
// the very moment of the signal may stay.
void RemoveEmptyMadeFoldersOnSignal();

}  // namespace kevra
