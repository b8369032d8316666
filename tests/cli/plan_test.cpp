// kevra plan: what it prints is what render does. Its canvas, given to
// --canvas by a task that sees only its own frames, gives the whole shot's
// files; its --jobs fits the memory budget; text and JSON say the same. A
// render's threads follow the CPUs it may use, as its jobs do.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CliFixture.h"

namespace kevra_cli_test {
namespace {

using PlanTest = CliTest;

// The text after "key": in the JSON, up to the next comma, brace or quote.
std::string JsonValue(const std::string &json, const std::string &key) {
    std::size_t at = json.find("\"" + key + "\": ");
    if (at == std::string::npos) return "";
    at += key.size() + 4;
    if (json[at] == '"') return json.substr(at + 1, json.find('"', at + 1) - at - 1);
    return json.substr(at, json.find_first_of(",}\n", at) - at);
}

TEST_F(PlanTest, ItsCanvasGivesTheWholeShotsFilesAndItsJobsFitTheBudget) {
    fs::create_directories(Path("in"));
    fs::create_directories(Path("task"));
    for (int n = 1001; n <= 1012; ++n) {
        const std::string name = "f." + std::to_string(n) + ".png";
        kevra::WritePng(Path("in/" + name), PatternImage(300, 200, 16));
        if (n >= 1007 && n <= 1009) fs::copy(Path("in/" + name), Path("task/" + name));
    }
    const std::vector<std::string> keys = {"--kevra", "-50@1001,80@1012", "--height", "100@1001,-70@1012", "-q"};
    std::vector<std::string> args = {"render", "in/f.%04d.png", "-o", "whole/o.%04d.png"};
    args.insert(args.end(), keys.begin(), keys.end());
    RunOk(args);

    args = {"plan", "in/f.%04d.png", "--json", "--frames", "1007-1009"};
    args.insert(args.end(), keys.begin(), keys.end());
    const RunResult json = Run(args);
    ASSERT_EQ(json.status, 0) << json.errors;
    EXPECT_EQ(JsonValue(json.output, "first"), "1001");
    EXPECT_EQ(JsonValue(json.output, "last"), "1012");
    const std::string canvas = JsonValue(json.output, "option");
    ASSERT_FALSE(canvas.empty()) << json.output;
    EXPECT_NE(json.output.find("{\"frame\": 1007, "), std::string::npos) << json.output;
    EXPECT_NE(json.output.find("{\"frame\": 1008, "), std::string::npos) << json.output;
    EXPECT_EQ(json.output.find("{\"frame\": 1010, "), std::string::npos) << json.output;

    // 16-bit frames, so that one needs more than the least --memory takes.
    // A task that sees frames 1007 to 1009 alone, given only the plan's canvas.
    args = {"render", "task/f.%04d.png", "-o", "task-out/o.%04d.png", "--canvas", canvas};
    args.insert(args.end(), keys.begin(), keys.end());
    RunOk(args);
    for (const char *n : {"1007", "1008", "1009"}) {
        EXPECT_EQ(ReadText(Path(std::string("task-out/o.") + n + ".png")),
                  ReadText(Path(std::string("whole/o.") + n + ".png")))
            << n;
    }

    // The text form says the same canvas; --jobs follows the budget: room for two and a half of
    // the three frames, two.
    const uint64_t frame = std::stoull(JsonValue(json.output, "frame_memory"));
    args = {"plan", "in/f.%04d.png", "--frames", "1007-1009", "--memory", std::to_string(frame * 5 / 2)};
    args.insert(args.end(), keys.begin(), keys.end());
    const RunResult text = Run(args);
    ASSERT_EQ(text.status, 0) << text.errors;
    EXPECT_NE(text.output.find("canvas    " + canvas + " "), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("jobs      2 "), std::string::npos) << text.output;
    const RunResult none = Run({"plan", "in/f.%04d.png", "--frames", "1011-1013"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.errors.find("missing frame in/f.1013.png"), std::string::npos) << none.errors;
}

// The default --jobs follows the CPUs the process may run on, not the
// machine's: here an affinity mask of one CPU, which kevra inherits.
TEST_F(PlanTest, JobsFollowTheAffinityMask) {
    kevra::WritePng(Path("still.png"), PatternImage(20, 10, 8));
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const RunResult r = Run({"plan", "still.png", "--frames", "8", "--json"});
    sched_setaffinity(0, sizeof all, &all);
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(JsonValue(r.output, "cpus"), "1");
    EXPECT_EQ(JsonValue(r.output, "jobs"), "1");
}

// kevra run on the first CPU alone (with OPENIMAGEIO_THREADS set to
// `oiio_threads`, when given): the most threads it had at once, counted
// every millisecond.
int PeakThreadsOnOneCpu(const std::string &dir, const std::vector<std::string> &args,
                        const char *oiio_threads = nullptr) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (oiio_threads != nullptr) setenv("OPENIMAGEIO_THREADS", oiio_threads, 1);
        cpu_set_t all, one;
        if (sched_getaffinity(0, sizeof all, &all) != 0) _exit(126);
        int first = 0;
        while (!CPU_ISSET(first, &all)) ++first;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0 || chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char *> argv{const_cast<char *>(KEVRA_CLI)};
        for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execv(KEVRA_CLI, argv.data());
        _exit(127);
    }
    int peak = 0, status = 0;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    while (waitpid(pid, &status, WNOHANG) == 0) {
        std::error_code ec;
        int threads = 0;
        for (fs::directory_iterator it(tasks, ec), end; !ec && it != end; it.increment(ec)) ++threads;
        peak = std::max(peak, threads);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return peak;
}

// The image library's pools and the colour conversion took a thread a CPU
// of the machine each (36 threads at once on one CPU); they take what a
// frame of the run has.
TEST_F(PlanTest, ARendersLibraryThreadsFollowTheAffinityMask) {
    ASSERT_EQ(std::system(("oiiotool --pattern checker 2000x1500 4 -d float --compression zip -o " +
                           Quote(Path("big.exr")) + " >/dev/null 2>&1")
                              .c_str()),
              0);
    // kevra's own: its main thread, the signal thread and the writer; the
    // image libraries' start-up threads (five).
    EXPECT_LE(PeakThreadsOnOneCpu(dir_.string(), {"render", "big.exr", "-o", "out.png", "--jobs", "1", "-q"}), 9);
    EXPECT_TRUE(fs::exists(Path("out.png")));
    // The user's own size for OpenImageIO's pool stays (kevra set it over).
    EXPECT_GE(PeakThreadsOnOneCpu(dir_.string(), {"render", "big.exr", "-o", "out.png", "--jobs", "1", "-q"}, "12"),
              12);
}

}  // namespace
}  // namespace kevra_cli_test
