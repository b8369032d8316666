/*
 * Prints what an effect module reports about itself as aligned text on the given stream. PrintInfo
 * queries the registration, then runs global setup on a temporary host and reads the version and
 * flags from its output data; the control lines come from the specs the caller passes in.
 * PrintAbout needs only a host and its about command. Both send each result through Check, so a
 * failing command becomes an exception before anything is printed.
 */
#include "cli/Info.h"

#include <cctype>
#include <stdexcept>
#include <string>

#include "cli/Version.h"
#include "simhost/SimHost.h"

namespace kevra {
namespace {

void Check(PF_Err err, const char *what) {
    if (err != PF_Err_NONE) {
        throw std::runtime_error(std::string("the effect failed at ") + what + " with error " + std::to_string(err));
    }
}

// A four-character code, first letter in the highest byte.
std::string FourCc(A_long code) {
    // Bytes are taken from the highest down, so 0x65464B54 gives "eFKT". An unprintable byte
    // becomes '?', which keeps the result at four characters.
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned char c = static_cast<unsigned char>((static_cast<uint32_t>(code) >> shift) & 0xff);
        text += std::isprint(c) ? static_cast<char>(c) : '?';
    }
    return text;
}

// Gives the value in hex, then the name of each listed bit that is set. With only 0x2 listed under
// the name A, flags of 0x6 give "0x00000006 A and others".
std::string FlagNames(A_long flags, std::initializer_list<std::pair<A_long, const char *>> names) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(flags));
    std::string text = hex;
    A_long known = 0;
    for (const auto &[bit, name] : names) {
        if (flags & bit) text += std::string(" ") + name;
        // Gathers the listed bits whether set or not, so that the test after the loop finds only
        // bits that have no name here.
        known |= bit;
    }
    if (flags & ~known) text += " and others";
    return text;
}

// Alpha is left out, so the text has the same #RRGGBB form that the usage column shows for a
// colour control.
std::string ColorText(const PF_Pixel &c) {
    char text[16];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", c.red, c.green, c.blue);
    return text;
}

// Builds one row of the controls table: the option with the form of its value, the control's name,
// and its kind with default and limits. The switch sets usage and text together, so a new kind
// needs both.
std::string ControlLine(const ControlSpec &c) {
    std::string usage = "--" + c.option;
    std::string text;
    switch (c.kind) {
        case ControlKind::kFixedSlider:
            usage += " N";
            text = "fixed slider, default " + FormatNumber(c.default_value) + ", valid " + FormatNumber(c.valid_min) +
                   " to " + FormatNumber(c.valid_max) + ", slider " + FormatNumber(c.slider_min) + " to " +
                   FormatNumber(c.slider_max) + ", " + std::to_string(c.precision) + " decimal(s)";
            break;
        case ControlKind::kCheckbox:
            usage += " on|off";
            text = std::string("checkbox, default ") + (c.default_on ? "on" : "off");
            break;
        case ControlKind::kPoint:
            usage += " X,Y";
            // Declared for a 100 x 100 layer, pixels are percent of the layer.
            text = "point, default " + FormatNumber(c.default_x) + "%," + FormatNumber(c.default_y) + "% of the layer";
            break;
        case ControlKind::kColor:
            usage += " '#RRGGBB'";
            text = "colour, default " + ColorText(c.default_color);
            break;
    }
    if (!c.can_vary) text += ", cannot change over time";
    char line[256];
    // The widths are minimums: a usage longer than 22 characters pushes the later columns right
    // instead of being cut. The whole row is cut at 255 characters, the size of the buffer less
    // its terminator.
    std::snprintf(line, sizeof line, "  %-22s %-12s %s", usage.c_str(), c.name.c_str(), text.c_str());
    return line;
}

}  // namespace

void PrintInfo(const simhost::Module &module, const std::vector<ControlSpec> &controls, std::FILE *out) {
    simhost::Registration reg;
    Check(simhost::QueryRegistration(module, &reg), "registration");
    simhost::Host host(module);
    // Global setup has to run before the version and flags are read from od, and host must stay
    // alive while od is in use.
    Check(host.GlobalSetup(), "global setup");
    const PF_OutData &od = host.out_data();

    // Only the part after the last '=' is shown as the category, with the full string in brackets
    // after it: "a=b" prints as "b (a=b)". Without an '=' the same text appears twice.
    const std::size_t eq = reg.category.rfind('=');
    const std::string category = eq == std::string::npos ? reg.category : reg.category.substr(eq + 1);
    std::fprintf(out, "Module        %s\n", module.path().c_str());
    std::fprintf(out, "Name          %s\n", reg.name.c_str());
    std::fprintf(out, "Match name    %s\n", reg.match_name.c_str());
    std::fprintf(out, "Category      %s (%s)\n", category.c_str(), reg.category.c_str());
    std::fprintf(out, "Entry point   %s\n", reg.entry_point.c_str());
    std::fprintf(out, "Kind          %s\n", FourCc(reg.kind).c_str());
    std::fprintf(out, "API version   %d.%d\n", static_cast<int>(reg.api_major), static_cast<int>(reg.api_minor));
    std::fprintf(out, "Support URL   %s\n", reg.support_url.c_str());
    std::fprintf(out, "Version       %s (0x%08X)\n", RegisteredVersionText(od.my_version).c_str(),
                 static_cast<unsigned>(od.my_version));
    std::fprintf(out, "Flags         %s\n",
                 FlagNames(od.out_flags, {{PF_OutFlag_USE_OUTPUT_EXTENT, "USE_OUTPUT_EXTENT"},
                                          {PF_OutFlag_I_EXPAND_BUFFER, "I_EXPAND_BUFFER"},
                                          {PF_OutFlag_DEEP_COLOR_AWARE, "DEEP_COLOR_AWARE"},
                                          {PF_OutFlag_SEND_UPDATE_PARAMS_UI, "SEND_UPDATE_PARAMS_UI"}})
                     .c_str());
    std::fprintf(
        out, "Flags 2       %s\n",
        FlagNames(od.out_flags2, {{PF_OutFlag2_SUPPORTS_THREADED_RENDERING, "SUPPORTS_THREADED_RENDERING"}}).c_str());
    std::fprintf(out, "Controls\n");
    for (const ControlSpec &c : controls) std::fprintf(out, "%s\n", ControlLine(c).c_str());
}

void PrintAbout(const simhost::Module &module, std::FILE *out) {
    simhost::Host host(module);
    std::string text;
    Check(host.About(&text), "about");
    // The host's about box breaks lines at carriage returns.
    for (char &c : text) {
        // Replaced one for one, so a "\r\n" pair in the text would come out as two line breaks.
        if (c == '\r') c = '\n';
    }
    std::fprintf(out, "%s\n", text.c_str());
}

}  // namespace kevra
