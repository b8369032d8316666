// The one exception the effect throws: a host error code travelling up to
// MainEntry, which returns it to the host.
#pragma once

#include "host/HostApi.h"

struct HostError {
    PF_Err code;
};
