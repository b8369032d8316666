#include <cstring>

#include "host/CommandHandlers.h"
#include "entry/Registration.h"

PF_Err HandleAbout(PF_InData *in_data, PF_OutData *out_data) {
    const PF_SprintfFunc host_sprintf = in_data->utils->ansi.sprintf;

    // The host's previous message is appended; it is copied with a terminator
    // first, so a message that fills all 256 characters is never read past.
    char previous[sizeof out_data->return_msg + 1];
    std::memcpy(previous, out_data->return_msg, sizeof out_data->return_msg);
    previous[sizeof out_data->return_msg] = '\0';

    // Large enough for every fixed part plus a full previous message; starts
    // as an empty text, so that a host sprintf that writes nothing leaves
    // nothing undefined to be copied into return_msg.
    char text[1024];
    text[0] = '\0';
    host_sprintf(text, "%s\r%s, v%d.%d  (%s)\r%s%s", KEVRA_FAMILY, KEVRA_NAME, KEVRA_MAJOR_VERSION, KEVRA_MINOR_VERSION,
                 KEVRA_PLATFORM, KEVRA_MAKER_NOTICE "\r\r" KEVRA_DESCRIPTION, previous);
    text[255] = '\0';
    host_sprintf(out_data->return_msg, "%s", text);
    return PF_Err_NONE;
}
