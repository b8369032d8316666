// Bad input: one line naming the file or option, a non-zero exit, and no
// output file, whole or partial.
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "CliFixture.h"

namespace kevra_cli_test {
namespace {

// Runs kevra on input it must refuse, or stops it part-way, and checks the exit status, the exact
// text on stderr and the files left behind. SetUp stocks the scratch directory with one good image
// and several bad inputs, which the tests name by relative path because kevra runs in that
// directory. One table covers the refusals that need no special setup. The permission and folder
// tests change modes first, and the interruption test forks kevra itself, because it needs the
// process id to send a signal.
class ErrorsTest : public CliTest {
protected:
    void SetUp() override {
        // The base class makes the scratch directory, so it has to run before any Path is written
        // to.
        CliTest::SetUp();
        kevra::WritePng(Path("in.png"), PatternImage(20, 10, 8));
        const std::string png = ReadText(Path("in.png"));
        // The first half of a valid file keeps the PNG signature, so it fails as a damaged PNG,
        // where text.png fails as no PNG at all.
        std::ofstream(Path("truncated.png"), std::ios::binary) << png.substr(0, png.size() / 2);
        std::ofstream(Path("text.png")) << "not a picture\n";
        // One pixel past the limit on one side only, 30001 x 1, which keeps the file small.
        kevra::WritePng(Path("wide.png"), kevra::Image(kevra::kMaxLayerSide + 1, 1, 8));
        // A folder with an image's name serves both as an unreadable input and as an output that
        // cannot be written.
        fs::create_directories(Path("dir.png"));
        fs::create_directories(Path("seq"));
        // Frame 3 is left out on purpose: the sequence case expects seq/f_0003.png to be reported
        // missing. The name is padded by a fixed "000", so the numbers must stay single digits.
        for (int n : {1, 2, 4}) kevra::WritePng(Path("seq/f_000" + std::to_string(n) + ".png"), PatternImage(8, 8, 8));
    }
};

TEST_F(ErrorsTest, BadInputIsOneClearLineAndWritesNothing) {
    struct Case {
        std::vector<std::string> args;
        const char *message;  // the whole line after "kevra: error: ", or its start when it ends in "..."
        int status;
    } cases[] = {
        {{"render", "missing.png", "-o", "out.png"}, "cannot read missing.png: No such file or directory", 1},
        {{"render", "dir.png", "-o", "out.png"}, "cannot read dir.png: Is a directory", 1},
        {{"render", "truncated.png", "-o", "out.png"}, "truncated.png: damaged or truncated PNG (...", 1},
        {{"render", "text.png", "-o", "out.png"},
         "text.png is not a PNG file, nor an image of another format kevra reads: check that it is the file meant, or "
         "export it again",
         1},
        {{"render", "wide.png", "-o", "out.png"},
         "wide.png is 30001 x 1 pixels, too large for the host (at most 30000 a side): scale it down first",
         1},
        {{"render", "in.png", "-o", "in.png/out.png"}, "cannot write in.png/out.png: Not a directory", 1},
        {{"render", "in.png", "-o", "dir.png"}, "cannot write dir.png: Is a directory", 1},
        {{"render", "in.png", "-o", "out.png", "--kevra", "1x"}, "--kevra: '1x' is not a number", 2},
        {{"render", "in.png", "-o", "out.png", "--height", "1001"},
         "--height: 1001 is outside the range of Height, -1000 to 1000",
         2},
        {{"render", "in.png", "-o", "out.png", "--kevra", "0@0q,1@1s"}, "--kevra: '0q' is not a time (...", 2},
        {{"render", "in.png", "-o", "out.png", "--kevra", "0@0s,100"},
         "--kevra: '100' has no time: write keys as VALUE@TIME,VALUE@TIME",
         2},
        {{"render", "in.png", "-o", "out.png", "--color", "#12345"},
         "--color: '#12345' is not a colour like '#RRGGBB', '#RGB' or a CSS name like 'tomato'",
         2},
        {{"render", "in.png", "-o", "out.png", "--floor", "10"}, "--floor: '10' is not a point X,Y (...", 2},
        {{"render", "in.png", "-o", "out.png", "--stretching", "sometimes"},
         "--stretching: 'sometimes' is not on or off",
         2},
        {{"render", "in.png", "-o", "out.png", "--set-color", "on@0,off@1"},
         "--set-color: Set Color cannot change over time: give one value",
         2},
        {{"render", "in.png", "-o", "out.png", "--shear", "5"},
         "unknown option --shear (the effect's controls are ...",
         2},
        {{"render", "in.png", "-o", "out.png", "--fps", "fast"}, "--fps: 'fast' is not a frame rate ...", 2},
        {{"render", "in.png", "-o", "out.png", "--depth", "12"}, "--depth: '12' is not 8, 16 or float", 2},
        {{"render", "in.png", "-o", "out.png", "--pixel-aspect", "0/1"}, "--pixel-aspect: '0/1' is not a ratio ...", 2},
        {{"render", "in.png", "-o", "out.png", "--frames", "3"},
         "--output out.png: 3 frames need a frame number pattern such as out_%04d.png",
         2},
        {{"render", "seq/f_%04d.png", "-o", "out_%04d.png"}, "missing frame seq/f_0003.png", 1},
        {{"render", "seq/g_%04d.png", "-o", "out_%04d.png"}, "no files match seq/g_%04d.png", 1},
        // The module: what kevra found, never the system loader's wording.
        {{"render", "in.png", "-o", "out.png", "--module", "nowhere/Kevra.so"},
         "cannot load the effect module nowhere/Kevra.so: No such file or directory (reinstall kevra, or give "
         "--module the path of a Kevra.so)",
         1},
        {{"--module", "text.png", "--version"},
         "cannot load the effect module text.png: it is not an effect module this system can load (reinstall "
         "kevra, or give --module the path of a Kevra.so)",
         1},
        {{"render", "in.png", "-o", "out.png", "--module", "seq"},
         "cannot load the effect module seq: it is a folder (reinstall kevra, or give --module the path of a "
         "Kevra.so)",
         1},
        // The parser's own cases, in kevra's words.
        {{"render", "in.png", "-o", "out.png", "--kevra", "1", "--kevra", "2"},
         "--kevra is given 2 times: give it once (keys go in one list, VALUE@TIME,VALUE@TIME)",
         2},
        {{"render", "in.png", "-o", "out.png", "--color"}, "--color needs a value ('#RRGGBB')", 2},
        {{"render", "in.png", "-o", "out.png", "--color", "--kevra", "3"},
         "--color needs a value ('#RRGGBB'), not the option --kevra",
         2},
        {{"render", "in.png"},
         "render needs -o OUTPUT (a file, a pattern like out_%04d.png, or - for standard output)",
         2},
        {{"render", "-o", "out.png"}, "render needs an input: kevra render INPUT -o OUTPUT", 2},
        {{}, "give a command: render, plan, demo, card, info or about (see kevra --help)", 2},
        {{"rendr"}, "unknown command 'rendr' (commands: render, plan, demo, card, info, about)", 2},
        {{"render", "in.png", "-o", "out.png", "extra.png"},
         "unexpected argument 'extra.png' (see kevra render --help)",
         2},
        {{"render", "in.png", "-o", "out.png", "--", "b.png"},
         "unexpected argument 'b.png' (see kevra render --help)",
         2},
        // Misspellings name the closest option, general ones too.
        {{"render", "in.png", "-o", "out.png", "--keepsize"},
         "unknown option --keepsize; did you mean --keep-size?",
         2},
        {{"render", "in.png", "-o", "out.png", "--jbos", "2"}, "unknown option --jbos; did you mean --jobs?", 2},
        {{"render", "in.png", "-o", "out.png", "--hieght", "2"}, "unknown option --hieght; did you mean --height?", 2},
        {{"render", "in.png", "-o", "out.png", "--modul", "x"}, "unknown option --modul; did you mean --module?", 2},
        {{"info", "--kevra", "5"}, "info takes no controls (--kevra is for render and demo)", 2},
        {{"about", "--jobs", "5"}, "about takes no option --jobs (see kevra about --help)", 2},
        // Values: as typed, checked before rendering, every one a usage error.
        {{"render", "in.png", "-o", "out.png", "--kevra", "1000.0000000001"},
         "--kevra: 1000.0000000001 is outside the range of Kevra, -1000 to 1000",
         2},
        {{"render", "in.png", "-o", "out.png", "--floor", "32768,0"},
         "--floor: 32768 is outside the host's range for Floor on this layer, -32767 to 32767 pixels",
         2},
        {{"render", "in.png", "-o", "out.png", "--floor", "50%,1e308%"},
         "--floor: 1e308% is outside the host's range for Floor on this layer, -32767 to 32767 pixels",
         2},
        {{"render", "in.png", "-o", "out.png", "--kevra", "0@0,100@0s"},
         "--kevra: two keys of Kevra at the same time (0 and 0s): give each time one value",
         2},
        {{"render", "in.png", "-o", "out.png", "--jobs", ""}, "--jobs: '' is not a whole number", 2},
        {{"render", "in.png", "-o", "out_%d.png", "--frames", ""}, "--frames: '' is not a whole number", 2},
        {{"render", "in.png", "-o", "out_%d.png", "--start", "3"},
         "--start on a still needs the shot it lies in: give --frames N (frames 0 to N-1) or --shot FIRST-LAST",
         2},
        // Frame ranges.
        {{"render", "in.png", "-o", "out_%d.png", "--frames", "20-10"},
         "--frames: the range '20-10' ends before it starts",
         2},
        {{"render", "in.png", "-o", "out_%d.png", "--frames", "1-9x0"}, "--frames: the step in '1-9x0' is below 1", 2},
        {{"render", "in.png", "-o", "out_%d.png", "--frames", "1-"},
         "--frames: '1-' is not a frame range (like 1001-1100, 1001-1100x2 or 1001,1005,1010-1020; frame numbers 0 to "
         "1000000000)",
         2},
        {{"render", "in.png", "-o", "out_%d.png", "--frames", "0-999999999"},
         "--frames: '0-999999999' names more than 1000000 frames",
         2},
        {{"render", "in.png", "-o", "out_%d.png", "--frames", "5-12", "--shot", "0-9"},
         "frame 10 lies outside the shot 0-9 (--shot)",
         2},
        {{"render", "in.png", "-o", "out_%d.png", "--frames", "5-9", "--start", "5"},
         "--frames FIRST-LAST chooses the frames itself: give it or --start/--end, not both",
         2},
        {{"render", "in.png", "-o", "out_%d.png", "--shot", "9"}, "--shot: '9' is not FIRST-LAST (like 1001-1100)", 2},
        {{"render", "in.png", "-o", "out.mov", "--frames", "4", "--skip-existing"},
         "--skip-existing applies to image outputs, not to a video",
         2},
    };
    const std::vector<std::string> before = Files();
    for (const Case &c : cases) {
        std::string line = "kevra ";
        for (const std::string &a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const RunResult r = Run(c.args);
        EXPECT_EQ(r.status, c.status);
        const std::string message = c.message;
        const std::string prefix = "kevra: error: ";
        ASSERT_FALSE(r.errors.empty());
        EXPECT_EQ(r.errors.find('\n'), r.errors.size() - 1) << "not one line: " << r.errors;
        if (message.size() > 3 && message.compare(message.size() - 3, 3, "...") == 0) {
            EXPECT_EQ(r.errors.rfind(prefix + message.substr(0, message.size() - 3), 0), 0u) << r.errors;
        } else {
            EXPECT_EQ(r.errors, prefix + message + "\n");
        }
        EXPECT_EQ(Files(), before) << "a file was left behind";
    }
}

// A still renders while its file decodes: a file that fails after its
// first rows fails the render begun on them with the file's own error, and
// nothing is written, whichever order the render reads its rows in (a
// mirror waits for the last rows first) and however late the damage lies
// (a broken checksum in the closing chunk, after every row), on standard
// output too.
TEST_F(ErrorsTest, APngThatFailsWhileItRendersFailsTheRender) {
    kevra::WritePng(Path("tall.png"), PatternImage(64, 400, 8));
    const std::string png = ReadText(Path("tall.png"));
    std::string bad_end = png;
    bad_end.back() = static_cast<char>(bad_end.back() ^ 0x5a);  // IEND's checksum
    std::string bad_data = png;
    for (std::size_t i = png.size() * 4 / 5; i < png.size() * 4 / 5 + 16; ++i) bad_data[i] = '\xff';
    const struct {
        const char *name;
        std::string bytes;
    } files[] = {{"cut.png", png.substr(0, png.size() * 3 / 4)}, {"end.png", bad_end}, {"data.png", bad_data}};
    for (const auto &f : files) std::ofstream(Path(f.name), std::ios::binary) << f.bytes;
    const std::vector<std::string> before = Files();
    for (const auto &f : files) {
        for (const char *height : {"100", "-100"}) {
            SCOPED_TRACE(std::string(f.name) + " --height " + height);
            const RunResult r = Run({"render", f.name, "-o", "out.png", "--kevra", "30", "--height", height});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.errors.rfind("kevra: error: " + std::string(f.name) + ": damaged or truncated PNG (", 0), 0u)
                << r.errors;
            EXPECT_EQ(Files(), before) << "a file was left behind";
        }
        // Standard output keeps what it is given: nothing reaches it.
        const RunResult piped = Run({"render", f.name, "-o", "-", "--kevra", "30"});
        EXPECT_EQ(piped.status, 1) << f.name;
        EXPECT_EQ(piped.output.size(), 0u) << f.name;
    }
}

// Covers an input that may not be read and an output folder that may not be written to; both are
// failures with status 1, not usage errors.
TEST_F(ErrorsTest, PermissionsAreReported) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads and writes regardless of permissions";
    fs::copy_file(Path("in.png"), Path("locked.png"));
    // Takes away every permission. The teardown can still delete the file, because deleting needs
    // write permission on the folder, not on the file.
    fs::permissions(Path("locked.png"), fs::perms::none);
    fs::create_directories(Path("ro"));
    // The folder can be entered and listed but takes no new entries, so it is creating out.png
    // that fails.
    fs::permissions(Path("ro"), fs::perms::owner_read | fs::perms::owner_exec);
    RunResult r = Run({"render", "locked.png", "-o", "out.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "kevra: error: cannot read locked.png: Permission denied\n");
    r = Run({"render", "in.png", "-o", "ro/out.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "kevra: error: cannot write ro/out.png: Permission denied\n");
}

// A folder on the way to the output that cannot be made is named with its
// own cause, not the "No such file or directory" of the open after it.
TEST_F(ErrorsTest, AFolderThatCannotBeCreatedIsNamedWithItsCause) {
    // A regular file stands where the path needs a folder, so file/sub cannot be made by any user,
    // root included.
    std::ofstream(Path("file")) << "in the way";
    RunResult r = Run({"render", "in.png", "-o", "file/sub/out.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "kevra: error: cannot write file/sub/out.png: Not a directory\n");

    // Without write permission on the folder above: as another user when
    // root, whom permissions do not stop.
    fs::create_directories(Path("ro"));
    // Group and others keep read and execute so that the other user below can get into the folder
    // and is stopped only by the missing write permission.
    fs::permissions(Path("ro"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::string as = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    // Run has no place for the user switch, so the command is built by hand. The shell changes
    // directory and opens the errors file before setpriv starts, so both happen with the test's
    // own rights.
    const std::string command =
        "cd " + Quote(dir_.string()) + " && " + as + Quote(KEVRA_CLI) + " render in.png -o ro/sub/out.png 2>errors";
    const int raw = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw;
    EXPECT_EQ(ReadText(Path("errors")),
              "kevra: error: cannot write ro/sub/out.png: cannot create the folder ro/sub: Permission denied\n");
    // The refused folder must not exist afterwards either.
    EXPECT_FALSE(fs::exists(Path("ro/sub")));
}

// A run stopped part-way leaves whole frames and nothing else: no partial
// frame, no temporary file.
TEST_F(ErrorsTest, AnInterruptedRunLeavesOnlyWholeFrames) {
    kevra::WritePng(Path("big.png"), PatternImage(1500, 1000, 16));
    // One frame at a time (the next ones read ahead, the last written
    // behind) and several at once.
    for (const char *jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        fs::remove_all(Path("out"));
        fs::create_directories(Path("out"));
        const pid_t pid = Start({"render", "big.png", "-o", "out/f_%03d.png", "--frames", "40", "--jobs", jobs,
                                 "--kevra", "0@0,300@40", "--stretching", "off", "-q"});
        ASSERT_GE(pid, 0);
        // Stopped once the first frame is there (or after ten seconds).
        for (int wait = 0; wait < 1000 && !fs::exists(Path("out/f_000.png")); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGINT);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Forty large frames take seconds, so the signal lands mid-run; it ends
        // the program as the signal would, once the temporary files are gone.
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), SIGINT);
            // One line says what was written and what was not.
            int written = 0;
            for (const auto &entry : fs::directory_iterator(Path("out"))) written += entry.path().extension() == ".png";
            EXPECT_EQ(ReadText(Path("errors")),
                      "kevra: interrupted: " + std::to_string(written) + " of 40 frames written; the rest were not\n");
        }
        fs::remove(Path("errors"));
        for (const auto &entry : fs::directory_iterator(Path("out"))) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.rfind("f_", 0), 0u) << "left behind: " << name;
            EXPECT_NO_THROW(kevra::ReadPng(entry.path().string())) << name;
        }
    }
}

// With the thread that waits for the signals, and without one (no thread to
// be had under a process limit of one, as user nobody: the signal's handler
// takes the folders back).
TEST_F(ErrorsTest, AnInterruptedRunTakesBackTheEmptyFoldersItMade) {
    kevra::WritePng(Path("big.png"), PatternImage(3000, 2000, 16));
    const auto no_threads = [] {
        const struct rlimit limit { 1, 1 };
        if (setgid(65534) != 0 || setuid(65534) != 0 || setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(126);
        if (access(KEVRA_CLI, X_OK) != 0) _exit(125);  // a build tree other users cannot reach
    };
    for (const bool signal_thread : {true, false}) {
        SCOPED_TRACE(signal_thread ? "the signal thread" : "no thread to be had");
        if (!signal_thread && geteuid() != 0)
            GTEST_SKIP() << "the process limit is set for another user, which needs root";
        fs::remove_all(Path("out"));
        fs::create_directories(Path("out"));
        fs::permissions(dir_, fs::perms::all);
        fs::permissions(Path("out"), fs::perms::all);
        const pid_t pid = Start({"render", "big.png", "-o", "out/new/deeper/f_%03d.png", "--frames", "20", "--jobs",
                                 "1", "--kevra", "0@0,300@20", "--stretching", "off", "-q"},
                                signal_thread ? std::function<void()>() : no_threads);
        ASSERT_GE(pid, 0);
        // Stopped as soon as the first frame's folder is there (or after ten
        // seconds), long before a frame of this size is written.
        for (int wait = 0; wait < 10000 && !fs::exists(Path("out/new/deeper")); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kill(pid, SIGINT);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // 126: this system would not make the child user nobody with a process
        // limit (a user namespace without that user, say); 125: nobody cannot run kevra.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 126) GTEST_SKIP() << "cannot run kevra as user nobody here";
        if (WIFEXITED(status) && WEXITSTATUS(status) == 125) GTEST_SKIP() << "user nobody cannot run " << KEVRA_CLI;
        ASSERT_TRUE(WIFSIGNALED(status)) << ReadText(Path("errors"));
        EXPECT_TRUE(fs::exists(Path("out")));  // there before the run
        if (!fs::exists(Path("out/new/deeper/f_000.png"))) {
            EXPECT_FALSE(fs::exists(Path("out/new"))) << ReadText(Path("errors"));
        }  // else the signal came late: the frames written keep their folders
    }
}

}  // namespace
}  // namespace kevra_cli_test
