/*
 * Prints a run's plan, as JSON or as aligned text, from one RunPlanReport. Both printers take the
 * canvas from CanvasOfReport, each frame's position from PlacementOf and the job count from
 * RecommendedJobs, so the two forms agree on the numbers. Frames and setups are parallel lists:
 * frames[i] is described by plan.setups[i], so there must be at least as many setups as frames.
 * Nothing here changes the report.
 */
#include "cli/Plan.h"

#include <algorithm>

#include "run/MemoryBudget.h"

namespace kevra {
namespace {

// The sign is written for zero too, giving "+0", which keeps the two offsets apart when CanvasText
// joins them without a separator.
std::string Signed(int v) {
    char text[16];
    std::snprintf(text, sizeof text, "%+d", v);
    return text;
}

std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (const char ch : text) {
        // Where char is signed, a byte of a UTF-8 sequence would be negative and wrongly pass the
        // test for control characters below.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The canvas every frame is written in: the shot's, the layer's with
// --keep-size, or a single frame's own output.
Canvas CanvasOfReport(const RunPlanReport &r) {
    // The order matters: an explicit canvas wins over keep_size, and only without both does the
    // first setup decide. With no setups either, there is nothing to measure and a default Canvas
    // is returned.
    if (r.plan.canvas) return *r.plan.canvas;
    if (r.keep_size) return Canvas{0, 0, r.plan.layer.width, r.plan.layer.height};
    if (r.plan.setups.empty()) return Canvas{};
    const simhost::FrameSetupResult &s = r.plan.setups.front();
    // This canvas starts at the output's own corner, so PlacementOf puts that frame at 0, 0. An
    // origin of (12, 8) gives left -12 and top -8, and then x = -12 - (-12) = 0.
    return Canvas{-s.origin.h, -s.origin.v, std::max<A_long>(s.width, 0), std::max<A_long>(s.height, 0)};
}

// Where a frame's output lies in the canvas: its output's (0, 0) is at
// minus its origin in layer pixels.
struct Placement {
    int64_t x, y, width, height;
};
// Widening to 64 bits before negating keeps extreme origins from overflowing. With origin.h 10 and
// canvas.left -20, x is -10 + 20 = 10. Negative sizes count as 0, as in CanvasOfReport.
Placement PlacementOf(const simhost::FrameSetupResult &s, const Canvas &canvas) {
    return Placement{-int64_t{s.origin.h} - canvas.left, -int64_t{s.origin.v} - canvas.top,
                     std::max<A_long>(s.width, 0), std::max<A_long>(s.height, 0)};
}

const char *DepthText(simhost::Depth depth) {
    switch (depth) {
        case simhost::Depth::k8: return "8";
        case simhost::Depth::k16: return "16";
        case simhost::Depth::kFloat: return "float";
    }
    return "";
}

// A whole rate prints as "24", any other as its exact fraction, such as "24000/1001", with no
// rounding. The fraction is why the JSON carries fps as a string.
std::string FpsText(const Ratio &fps) {
    return fps.den == 1 ? std::to_string(fps.num) : std::to_string(fps.num) + "/" + std::to_string(fps.den);
}

void PrintJson(const RunPlanReport &r, std::FILE *out) {
    const Canvas canvas = CanvasOfReport(r);
    std::fprintf(out, "{\n  \"input\": %s,\n", JsonString(r.input).c_str());
    std::fprintf(out, "  \"shot\": {\"first\": %lld, \"last\": %lld, \"frames\": %lld},\n",
                 static_cast<long long>(r.shot.first), static_cast<long long>(r.shot.last),
                 static_cast<long long>(r.shot.count()));
    std::fprintf(out, "  \"fps\": %s,\n", JsonString(FpsText(r.fps)).c_str());
    std::fprintf(out, "  \"layer\": {\"width\": %d, \"height\": %d, \"depth\": %s},\n", r.plan.layer.width,
                 r.plan.layer.height, JsonString(DepthText(r.plan.depth)).c_str());
    std::fprintf(out, "  \"canvas\": {\"width\": %d, \"height\": %d, \"x\": %d, \"y\": %d, \"option\": %s},\n",
                 canvas.width, canvas.height, canvas.left, canvas.top, JsonString(CanvasText(canvas)).c_str());
    std::fprintf(out, "  \"frame_memory\": %llu,\n  \"memory_budget\": %llu,\n",
                 static_cast<unsigned long long>(r.plan.frame_bytes), static_cast<unsigned long long>(r.budget));
    std::fprintf(out, "  \"cpus\": %d,\n  \"jobs\": %d,\n  \"skipped\": %lld,\n", r.cores, RecommendedJobs(r),
                 static_cast<long long>(r.skipped));
    std::fprintf(out, "  \"frames\": [");
    // The comma goes before every entry but the first, so none trails the last one, which JSON
    // would not allow.
    for (std::size_t i = 0; i < r.frames.size(); ++i) {
        const Placement p = PlacementOf(r.plan.setups[i], canvas);
        std::fprintf(out, "%s\n    {\"frame\": %lld, \"x\": %lld, \"y\": %lld, \"width\": %lld, \"height\": %lld}",
                     i == 0 ? "" : ",", static_cast<long long>(r.frames[i]), static_cast<long long>(p.x),
                     static_cast<long long>(p.y), static_cast<long long>(p.width), static_cast<long long>(p.height));
    }
    // An empty list closes on the same line as "[]"; otherwise the bracket gets a line of its own.
    std::fprintf(out, "%s]\n}\n", r.frames.empty() ? "" : "\n  ");
}

void PrintText(const RunPlanReport &r, std::FILE *out) {
    const Canvas canvas = CanvasOfReport(r);
    std::fprintf(out, "shot      %lld-%lld (%lld frame%s at %s fps)\n", static_cast<long long>(r.shot.first),
                 static_cast<long long>(r.shot.last), static_cast<long long>(r.shot.count()),
                 r.shot.count() == 1 ? "" : "s", FpsText(r.fps).c_str());
    std::fprintf(out, "frames    %zu to render", r.frames.size());
    if (r.skipped > 0) std::fprintf(out, ", %lld present (--skip-existing)", static_cast<long long>(r.skipped));
    std::fprintf(out, "\nlayer     %d x %d, %s bits\n", r.plan.layer.width, r.plan.layer.height,
                 DepthText(r.plan.depth));
    std::fprintf(out, "canvas    %s  (%d x %d, its top-left corner at layer pixel %d, %d)\n",
                 CanvasText(canvas).c_str(), canvas.width, canvas.height, canvas.left, canvas.top);
    std::fprintf(out, "memory    %s a frame, budget %s\n", FormatBytes(r.plan.frame_bytes).c_str(),
                 FormatBytes(r.budget).c_str());
    std::fprintf(out, "jobs      %d  (--jobs; %d CPUs)\n", RecommendedJobs(r), r.cores);
    // With no frames left to render, the summary stands alone without a table heading.
    if (r.frames.empty()) return;
    std::fprintf(out, "\neach frame's output in the canvas:\n%10s %8s %8s %8s %8s\n", "frame", "x", "y", "width",
                 "height");
    for (std::size_t i = 0; i < r.frames.size(); ++i) {
        const Placement p = PlacementOf(r.plan.setups[i], canvas);
        std::fprintf(out, "%10lld %8lld %8lld %8lld %8lld\n", static_cast<long long>(r.frames[i]),
                     static_cast<long long>(p.x), static_cast<long long>(p.y), static_cast<long long>(p.width),
                     static_cast<long long>(p.height));
    }
}

}  // namespace

// Width and height come first, then left and top with their signs: 2048 by 1200 at -64, -60 gives
// "2048x1200-64-60". Four ints at their longest still fit the buffer.
std::string CanvasText(const Canvas &canvas) {
    char text[64];
    std::snprintf(text, sizeof text, "%dx%d%s%s", canvas.width, canvas.height, Signed(canvas.left).c_str(),
                  Signed(canvas.top).c_str());
    return text;
}

// The smallest of three limits: CPUs, frames that fit the budget at once, and frames to render.
// With 16 CPUs, a budget of 8 GiB, 3 GiB a frame and 10 frames, memory allows 8 / 3 = 2, so the
// result is 2. Each limit is raised to at least 1, so a frame larger than the budget or an empty
// run still gives one job.
int RecommendedJobs(const RunPlanReport &r) {
    std::uint64_t jobs = static_cast<std::uint64_t>(std::max(r.cores, 1));
    // A frame size of 0 sets no memory limit, and the test also guards the division.
    if (r.plan.frame_bytes > 0) jobs = std::min(jobs, std::max<std::uint64_t>(r.budget / r.plan.frame_bytes, 1));
    jobs = std::min<std::uint64_t>(jobs, std::max<std::size_t>(r.frames.size(), 1));
    return static_cast<int>(jobs);
}

void PrintRunPlan(const RunPlanReport &report, bool json, std::FILE *out) {
    if (json) {
        PrintJson(report, out);
    } else {
        PrintText(report, out);
    }
}

}  // namespace kevra
