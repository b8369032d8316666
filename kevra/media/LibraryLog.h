// OpenImageIO and FFmpeg report problems on stderr by themselves, in their
// own words. kevra speaks for itself: these keep the libraries quiet.
#pragma once

namespace kevra {

// Turns off OpenImageIO's printing of errors nobody retrieved; idempotent.
void SilenceImageLibrary();
// Drops the errors OpenImageIO keeps for this thread.
void ClearImageLibraryErrors();
// Sets FFmpeg's log level to quiet; idempotent (in the video module).
void SilenceVideoLibrary();

}  // namespace kevra
