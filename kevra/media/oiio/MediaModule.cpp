// The image module's export: its table of functions (see MediaModule.h).
#include "media/MediaModule.h"

#include "media/oiio/ColorLibrary.h"
#include "media/oiio/ImageFileLibrary.h"
#include "media/oiio/LibraryThreads.h"

// C linkage and default visibility export the symbol under its plain name. The table is static, so
// the pointer outlives the call.
extern "C" __attribute__((visibility("default"))) const kevra::MediaApi *KevraMediaApi() {
    // Filled by position: the entries must keep the order of MediaApi's fields.
    static const kevra::MediaApi api = {
        kevra::kMediaApiVersion,       kevra::LibraryReadHeader,  kevra::LibraryReadImage,
        kevra::LibraryReadImageBytes,  kevra::LibraryEncodeImage, kevra::LibraryConvertColors,
        kevra::LibraryCheckColorSpace, kevra::LibrarySetLayer,    kevra::LibrarySetThreads,
    };
    return &api;
}
