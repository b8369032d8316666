// The video module's export: its table of functions (see MediaModule.h).
#include "media/MediaModule.h"
#include "media/ffmpeg/VideoLibrary.h"
#include "media/ffmpeg/VideoTimecode.h"

// Gives a caller the reader, writer and timecode functions as one constant table behind a single
// unmangled, exported symbol.
extern "C" __attribute__((visibility("default"))) const kevra::VideoApi *KevraVideoApi() {
    // Entries are matched to VideoApi's fields by position alone: LibraryFinishWriter and
    // LibraryCloseWriter share a signature, so swapping them would still compile.
    static const kevra::VideoApi api = {
        kevra::kMediaApiVersion,         kevra::LibraryOpenVideo,       kevra::LibraryVideoInfo,
        kevra::LibraryCloseVideo,        kevra::LibraryScanVideoTimes,  kevra::LibraryOpenWriter,
        kevra::LibraryFinishWriter,      kevra::LibraryCloseWriter,     kevra::LibraryInstalledCodecs,
        kevra::LibraryNextDecoded,       kevra::LibraryConvertRows,     kevra::LibraryFreeDecoded,
        kevra::LibraryPrepareRows,       kevra::LibraryWritePrepared,   kevra::LibraryFreePrepared,
        kevra::LibraryEndAudioWithVideo, kevra::LibraryTimecodeFrame,   kevra::LibraryTimecodeAfter,
        kevra::LibraryTimecodeWord,      kevra::LibraryTimecodeOfWord,  kevra::LibraryConvertIntoWorld,
        kevra::LibraryPrepareFromWorld,  kevra::LibraryOpenVideoStream, kevra::LibraryStopVideoStream,
    };
    // The table has static storage, so the pointer outlives the call and is not the caller's to
    // free.
    return &api;
}
