/* The facts by which a host finds and lists the effect. This header is read
   both by the C++ sources (global setup, PluginDataEntryFunction2) and by the
   Windows resource compiler for the PiPL, so it holds only preprocessor
   definitions: the two registrations cannot drift apart. */
#ifndef KEVRA_REGISTRATION_H
#define KEVRA_REGISTRATION_H

#define KEVRA_NAME "QV Kevra"
#define KEVRA_MATCH_NAME "QV Kevra"
#define KEVRA_CATEGORY "$$$/MediaCore/FiltersAndEffects/Category/Distort=Distort"
#define KEVRA_ENTRY_POINT "MainEntry"
#define KEVRA_SUPPORT_URL "https://www.adobe.com/go/ae_updates"
#define KEVRA_FAMILY "Tobrin Effects HD 1.9.0"
#define KEVRA_PLATFORM "Win x64"
#define KEVRA_DESCRIPTION "Kevras layer along horizontal axis."
#define KEVRA_MAKER_NOTICE "Copyright 2026 Tobrin Effects. All rights reserved."

/* Plug-in kind 'eFKT' (an effect). */
#define KEVRA_KIND 0x65464B54

/* The effect's version (KEVRA_MAJOR_VERSION ... KEVRA_VERSION, packed), from
   the one version number set in the build. */
#include "KevraVersion.h"

/* Effect API version the module is written to. */
#define KEVRA_API_MAJOR 13
#define KEVRA_API_MINOR 28

/* Reserved info: 8 in the registration call, 0 in the resource. */
#define KEVRA_RESERVED_INFO_CALL 8
#define KEVRA_RESERVED_INFO_RESOURCE 0

/* Out-flags: use output extent (0x40), expand buffer (0x200), deep-colour
   aware (0x02000000), send update-params-UI (0x04000000). */
#define KEVRA_OUT_FLAGS 0x06000240
/* Out-flags 2: supports threaded rendering. */
#define KEVRA_OUT_FLAGS2 0x08000000

#endif
