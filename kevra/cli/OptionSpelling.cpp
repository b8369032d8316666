/*
 * Turns arguments that CLI11 left unplaced into one usage error, with a suggestion where a known
 * option is close enough. RejectExtras picks the first leftover and tries the more specific
 * explanations before the general ones. For a likely misspelling it gathers names with LongOptions
 * and passes them to ClosestOption, which ranks them by Distance after dashes and case are
 * removed.
 */
#include "cli/OptionSpelling.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "base/Errors.h"

namespace kevra {

namespace {

// Edit distance between option names, a transposition counting as one.
std::size_t Distance(const std::string &a, const std::string &b) {
    // d[i][j] is the distance between the first i characters of a and the first j of b. The first
    // row and column are the cost of building from, or reducing to, an empty string.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Two neighbouring letters in swapped order cost one step from the state before both,
            // so "quailty" is 1 away from "quality" where plain substitutions would make it 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// Lowercases as well, so "--Exr_Compression" and "--exr-compression" differ only by the
// underscore. The cast is needed because tolower is undefined for negative char values.
std::string WithoutDashes(const std::string &name) {
    std::string out;
    for (char c : name) {
        if (c != '-') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

}  // namespace

// The long options a command takes, with their dashes.
std::vector<std::string> LongOptions(const CLI::App &command) {
    std::vector<std::string> names;
    for (const CLI::Option *opt : command.get_options()) {
        for (const std::string &n : opt->get_lnames()) names.push_back("--" + n);
    }
    return names;
}

// The option a misspelling most likely meant, or "".
std::string ClosestOption(const std::string &typed, const std::vector<std::string> &known) {
    std::string best;
    std::size_t best_distance = 0;
    const std::string bare = WithoutDashes(typed);
    for (const std::string &k : known) {
        const std::string candidate = WithoutDashes(k);
        const std::size_t d = candidate == bare ? 0 : Distance(bare, candidate);
        // The strict comparison keeps the earlier name on a tie, so the order of known matters. An
        // empty list leaves best empty, and that is what is returned.
        if (best.empty() || d < best_distance) {
            best = k;
            best_distance = d;
        }
    }
    // The tolerance is a third of the typed length, held between 1 and 3: "qualty" has 6 letters
    // and allows 2 edits, while 9 letters or more allow 3. Without the upper limit, long names
    // would match unrelated options.
    const std::size_t allowed = std::max<std::size_t>(1, std::min<std::size_t>(3, bare.size() / 3));
    return best_distance <= allowed ? best : "";
}

// Arguments CLI11 could not place: the first one is reported, with the
// option that was most likely meant.
void RejectExtras(const CLI::App &app, const CLI::App &command, const CLI::App &render,
                  const std::vector<ControlSpec> &controls) {
    // The command's own leftovers come before the program's. Returns quietly when both are empty,
    // and throws in every other case.
    std::vector<std::string> extras = command.remaining(true);
    if (extras.empty()) extras = app.remaining(true);
    if (extras.empty()) return;
    const std::string &first = extras.front();
    const std::string name = command.get_name();
    // A lone "-" and a dash followed by a digit, such as "-5", are treated as plain arguments and
    // get the last message instead of a spelling guess.
    if (first.size() > 1 && first[0] == '-' && !std::isdigit(static_cast<unsigned char>(first[1]))) {
        // Drops an attached value, so "--bits=10" is looked up as "--bits"; without an '=' the
        // whole argument is kept.
        const std::string option = first.substr(0, first.find('='));
        for (const ControlSpec &c : controls) {
            if (option == "--" + c.option && &command != &render && name != "demo") {
                throw UsageError(name + " takes no controls (" + option + " is for render and demo)");
            }
        }
        std::vector<std::string> known = LongOptions(command);
        const std::vector<std::string> general = LongOptions(app);
        known.insert(known.end(), general.begin(), general.end());
        const std::vector<std::string> elsewhere = LongOptions(render);
        // Tested before the guess, so that an exact render option is reported as not belonging to
        // this command rather than answered with a similar name.
        if (std::find(elsewhere.begin(), elsewhere.end(), option) != elsewhere.end()) {
            throw UsageError(name + " takes no option " + option + " (see kevra " + name + " --help)");
        }
        const std::string closest = ClosestOption(option, known);
        if (!closest.empty()) throw UsageError("unknown option " + option + "; did you mean " + closest + "?");
        std::string controls_list;
        for (const ControlSpec &c : controls) controls_list += (controls_list.empty() ? "" : ", ") + ("--" + c.option);
        // The first control stands for the whole set: if the command has that option, its controls
        // are listed as help. The empty check must come first because front() needs an element.
        if (!controls.empty() && command.get_option_no_throw("--" + controls.front().option) != nullptr) {
            throw UsageError("unknown option " + option + " (the effect's controls are " + controls_list + ")");
        }
        throw UsageError("unknown option " + option + " (see kevra " + name + " --help)");
    }
    throw UsageError("unexpected argument '" + first + "' (see kevra " + name + " --help)");
}

}  // namespace kevra
