#include "media/LibraryLog.h"

#include <OpenImageIO/imageio.h>

#include <mutex>

namespace kevra {

void SilenceImageLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Newer releases print errors left unretrieved when an image object
        // goes; kevra retrieves and rewords every one it meets.
        OIIO::attribute("oiio:print_uncaught_errors", 0);
        // Its writers print "OIIO DEBUG" lines for metadata a format cannot hold.
        OIIO::attribute("debug", 0);
    });
}

void ClearImageLibraryErrors() { (void)OIIO::geterror(true); }

}  // namespace kevra
