// Files kevra never damages: inputs are never written over, outputs are
// replaced as cp replaces them, devices and FIFOs are written directly,
// standard input and output stand for "-", and a run that fails or is
// stopped leaves whole frames and nothing else.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "CliFixture.h"

namespace kevra_cli_test {
namespace {

// Runs the kevra program on small files in a scratch directory and judges it from outside, by exit
// status, exact error text and what is on disk afterwards. SetUp lays out one image, a two-frame
// sequence and a symlink, and the tests add their own files to these. Tests that need a signal or
// a process limit start the program through StartLongRun and must reap it themselves with waitpid.
// The full-disk test drives it from a shell script and reads the results back from files.
class FilesTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        kevra::WritePng(Path("in.png"), PatternImage(20, 10, 8));
        fs::create_directories(Path("seq"));
        for (int n : {1, 2}) kevra::WritePng(Path("seq/f_000" + std::to_string(n) + ".png"), PatternImage(8, 8, 8));
        // The target is relative, so it resolves from the link's own folder wherever the scratch
        // directory lies.
        fs::create_symlink("in.png", Path("link.png"));
    }
    // fs::status follows symlinks, so for a link this gives the mode of its target.
    fs::perms Mode(const std::string &name) const { return fs::status(Path(name)).permissions(); }
    // Names anywhere below the scratch directory that are temporary files.
    std::vector<std::string> Leftovers() const {
        // Full paths are collected rather than a count, so a failed comparison with the empty list
        // prints which files were left.
        std::vector<std::string> left;
        for (const auto &e : fs::recursive_directory_iterator(dir_)) {
            if (e.path().filename().string().find(".tmp-") != std::string::npos) left.push_back(e.path().string());
        }
        return left;
    }
};

TEST_F(FilesTest, InputsAreNeverWrittenOver) {
    const std::string in = ReadText(Path("in.png"));
    const std::string frame = ReadText(Path("seq/f_0001.png"));
    struct Case {
        std::vector<std::string> args;
        // The name the error must give: for a sequence it is the one frame that clashes, not the
        // pattern.
        const char *output;
    } cases[] = {
        {{"render", "in.png", "-o", "in.png"}, "in.png"},
        {{"render", "in.png", "-o", "./in.png"}, "./in.png"},
        {{"render", "in.png", "-o", "link.png"}, "link.png"},
        {{"render", "link.png", "-o", "in.png"}, "in.png"},
        {{"render", "seq/f_%04d.png", "-o", "seq/f_%04d.png"}, "seq/f_0000.png"},
        {{"render", "seq/f_%04d.png", "-o", "seq/f_%d.png", "--start", "0"}, "seq/f_1.png"},
    };
    // Gives the input sequence a frame 0, so writing the same pattern back clashes at
    // seq/f_0000.png, as the fifth case expects.
    fs::copy_file(Path("seq/f_0001.png"), Path("seq/f_0000.png"));
    // For the last case: from --start 0 the outputs are f_0.png, which is no input, and then
    // f_1.png, which leads to the input f_0002.png. The clash is on the second frame and only
    // through a link.
    fs::create_symlink("f_0002.png", Path("seq/f_1.png"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[1] + " -o " + c.args[3]);
        const RunResult r = Run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.errors, "kevra: error: --output " + std::string(c.output) +
                                " is an input of this run: kevra never writes over its input\n");
    }
    EXPECT_EQ(ReadText(Path("in.png")), in);
    EXPECT_EQ(ReadText(Path("seq/f_0001.png")), frame);
    // Checked apart from the contents: renaming a new file over the link would leave in.png intact
    // but turn the link into a regular file.
    EXPECT_TRUE(fs::is_symlink(Path("link.png")));
}

TEST_F(FilesTest, ExistingOutputsAreReplacedAsCpReplacesThem) {
    // A replaced file keeps its mode.
    kevra::WritePng(Path("kept.png"), PatternImage(3, 3, 8));
    // Mode 0640 differs from the 0644 a new file gets under the common umask 022, so a mode that
    // was not carried over shows up.
    fs::permissions(Path("kept.png"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    RunOk({"render", "in.png", "-o", "kept.png"});
    EXPECT_EQ(Mode("kept.png"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The placeholder is 3 pixels wide, so another width proves that the content was replaced.
    EXPECT_NE(kevra::ReadPng(Path("kept.png")).width, 3);

    // A read-only one is refused, even for root, and stays as it was.
    kevra::WritePng(Path("ro.png"), PatternImage(3, 3, 8));
    const std::string ro = ReadText(Path("ro.png"));
    // The kernel lets root write to a 0440 file, so under root the refusal has to come from a look
    // at the mode bits.
    fs::permissions(Path("ro.png"), fs::perms::owner_read | fs::perms::group_read);
    RunResult r = Run({"render", "in.png", "-o", "ro.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "kevra: error: cannot write ro.png: the file is read-only (make it writable or remove it)\n");
    EXPECT_EQ(ReadText(Path("ro.png")), ro);

    // A symlink is written through, live or dangling; the link stays.
    kevra::WritePng(Path("target.png"), PatternImage(3, 3, 8));
    fs::create_symlink("target.png", Path("out-link.png"));
    // The folder sub does not exist yet, so the run has to make both it and the file the link
    // points to.
    fs::create_symlink("sub/new.png", Path("dangling.png"));
    RunOk({"render", "in.png", "-o", "out-link.png"});
    RunOk({"render", "in.png", "-o", "dangling.png"});
    EXPECT_TRUE(fs::is_symlink(Path("out-link.png")));
    EXPECT_TRUE(fs::is_symlink(Path("dangling.png")));
    EXPECT_NE(kevra::ReadPng(Path("target.png")).width, 3);
    EXPECT_TRUE(fs::is_regular_file(Path("sub/new.png")));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(FilesTest, DevicesFifosAndStandardStreamsAreWrittenDirectly) {
    RunOk({"render", "in.png", "-o", "/dev/null"});
    // The word struct is needed because the function stat hides the type of the same name.
    struct stat st {};
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null was replaced";

    // Linux fails each write to this device with ENOSPC, which gives a full disk without filling
    // one.
    RunResult r = Run({"render", "in.png", "-o", "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "kevra: error: cannot write /dev/full: No space left on device\n");

    // A FIFO stays a FIFO, and its reader gets the whole PNG.
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    std::string piped;
    // Opening a FIFO blocks until the other end is opened too, so reader and writer must run at
    // the same time.
    std::thread reader([&] { piped = ReadText(Path("pipe")); });
    RunOk({"render", "in.png", "-o", "pipe"});
    // piped is filled by the thread without a lock, so it may be read only after this join.
    reader.join();
    EXPECT_TRUE(fs::is_fifo(Path("pipe")));
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // ReadPng opens it.
    std::ofstream(Path("from-pipe.png"), std::ios::binary) << piped;
    EXPECT_EQ(kevra::ReadPng(Path("from-pipe.png")).bits, 8);

    // "-" is standard output and standard input; no file named "-" appears.
    const std::string command = "cd " + Quote(dir_.string()) + " && " + Quote(KEVRA_CLI) +
                                " render - -o - --kevra 20 < in.png > piped.png && " + Quote(KEVRA_CLI) +
                                " render in.png -o direct.png --kevra 20";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadText(Path("piped.png")), ReadText(Path("direct.png")));
    EXPECT_FALSE(fs::exists(Path("-")));
}

TEST_F(FilesTest, OutputNamesAndFolders) {
    // Missing folders are made; names up to the file-name limit work.
    RunOk({"render", "in.png", "-o", "anim/deep/f_%03d.png", "--frames", "2"});
    EXPECT_TRUE(fs::exists(Path("anim/deep/f_001.png")));
    // 251 + 4 = 255 bytes, the longest name Linux file systems commonly take; the 252 below makes
    // 256, one too many.
    const std::string longest = std::string(251, 'n') + ".png";
    RunOk({"render", "in.png", "-o", longest});
    EXPECT_TRUE(fs::exists(Path(longest)));

    const std::string too_long = std::string(252, 'n') + ".png";
    struct Case {
        std::vector<std::string> args;
        std::string message;
        // 2 where the name itself is refused, 1 where the system refuses the file.
        int status;
    } cases[] = {
        {{"render", "in.png", "-o", "out.gif"},
         "cannot write out.gif: kevra does not write .gif files, only PNG (.png), EXR (.exr), TIFF (.tif, .tiff), DPX "
         "(.dpx), JPEG (.jpg, .jpeg), Targa (.tga), WebP (.webp)",
         2},
        {{"render", "in.png", "-o", "out"},
         "cannot write out: the name has no extension; kevra writes PNG (.png), EXR (.exr), TIFF (.tif, .tiff), DPX "
         "(.dpx), JPEG (.jpg, .jpeg), Targa (.tga), WebP (.webp)",
         2},
        {{"card", "-o", "c_%04d.png"},
         "--output c_%04d.png: card writes one image, not a sequence; give a file name",
         2},
        {{"render", "in.png", "-o", too_long}, "cannot write " + too_long + ": File name too long", 1},
    };
    for (const Case &c : cases) {
        // The output name is the last argument in each case; it is cut so that the 256-byte one
        // does not flood the trace.
        SCOPED_TRACE(c.args.back().substr(0, 20));
        const RunResult r = Run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.errors, "kevra: error: " + c.message + "\n");
    }
    EXPECT_FALSE(fs::exists(Path("out.gif")));
    EXPECT_FALSE(fs::exists(Path("c_%04d.png")));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// Starts kevra on a run of many large frames; `before_exec` runs in the
// child first.
template <typename Prepare>
pid_t StartLongRun(const fs::path &dir, const std::vector<std::string> &extra, Prepare before_exec) {
    const pid_t pid = fork();
    // The parent also returns here with -1 when fork fails, so callers check for a pid above 0.
    if (pid != 0) return pid;
    // _exit, unlike exit, does not run the test program's exit handlers or flush its copied output
    // buffers a second time.
    if (chdir(dir.c_str()) != 0) _exit(127);
    // Runs after chdir, so a callback may give up rights that entering the folder needed.
    before_exec();
    std::vector<std::string> args = {KEVRA_CLI, "render", "big.png", "-o", "out/f_%03d.png", "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    // These pointers lead into the strings of args, which must not change from here to execv.
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(KEVRA_CLI, argv.data());
    _exit(127);
}

// Signals ignored when kevra starts stay ignored (nohup, background jobs).
TEST_F(FilesTest, IgnoredSignalsStayIgnored) {
    kevra::WritePng(Path("big.png"), PatternImage(600, 400, 8));
    for (int sig : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        // Clears the frames of the previous signal's run, so that the last check cannot pass on
        // old files.
        fs::remove_all(Path("out"));
        const pid_t pid = StartLongRun(dir_, {"--frames", "12", "--jobs", "2", "--kevra", "0@0,300@12"},
                                       [sig] { signal(sig, SIG_IGN); });
        ASSERT_GT(pid, 0);
        // The run must outlast this pause for the signal to arrive while it works. An ignored
        // signal stays ignored across execv, so the setting made in the child still holds.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "stopped by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(fs::exists(Path("out/f_011.png")));
    }
}

// Without threads to be had, kevra renders with fewer workers.
TEST_F(FilesTest, AThreadLimitMeansFewerWorkers) {
    if (geteuid() != 0) GTEST_SKIP() << "the process limit is set for another user, which needs root";
    kevra::WritePng(Path("big.png"), PatternImage(100, 80, 8));
    // The child runs as another user, who must be able to enter this folder and create files in
    // out.
    fs::permissions(dir_, fs::perms::all);
    fs::create_directories(Path("out"));
    fs::permissions(Path("out"), fs::perms::all);
    const pid_t pid = StartLongRun(dir_, {"--frames", "20", "--jobs", "100"}, [] {
        const struct rlimit limit { 4, 4 };
        // The group goes first, since after setuid the process may no longer change it. The limit
        // counts threads as well as processes of that user, and root would be exempt from it.
        if (setgid(65534) != 0 || setuid(65534) != 0 || setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(126);
        // access checks with the real user id, which setuid has just changed, so it answers for
        // the new user.
        if (access(KEVRA_CLI, X_OK) != 0) _exit(125);  // a build tree other users cannot reach
    });
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // 125 comes only from the access check and means skip; 126 and 127 are failed preparations and
    // fail the test below.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 125) GTEST_SKIP() << "user nobody cannot run " << KEVRA_CLI;
    ASSERT_TRUE(WIFEXITED(status)) << "stopped by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::exists(Path("out/f_019.png")));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// A full disk names the file; the frames written before stay whole and the
// failing one leaves nothing. The disk is a small tmpfs in a mount
// namespace of the test's own.
TEST_F(FilesTest, AFullDiskKeepsFinishedFramesAndLeavesNothingPartial) {
    if (std::system("unshare -m true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mount namespace to be had";
    kevra::WritePng(Path("big.png"), PatternImage(300, 200, 16));
    RunOk({"render", "big.png", "-o", "one.png"});
    // The size is measured because it sets the disk's: at 100000 bytes a frame the tmpfs gets
    // 250000, so f_0 and f_1 fit and f_2 does not. One job keeps the frames in that order.
    const auto frame = fs::file_size(Path("one.png"));
    fs::create_directories(Path("disk"));
    fs::create_directories(Path("copy"));
    // Room for two and a half frames.
    const std::string script = "mount -t tmpfs -o size=" + std::to_string(frame * 5 / 2) + " tmpfs disk && " +
                               Quote(KEVRA_CLI) + " render big.png -o disk/f_%d.png --frames 4 --jobs 1 2>errors; " +
                               "echo $? >status; cp -a disk/. copy/";
    // The mount is seen only inside this namespace and goes away with it, so the script copies the
    // files out before it ends.
    const std::string command = "cd " + Quote(dir_.string()) + " && unshare -m sh -c " + Quote(script);
    // This is the status of the closing cp; kevra's own comes through the status file.
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadText(Path("status")), "1\n");
    EXPECT_EQ(ReadText(Path("errors")), "kevra: error: cannot write disk/f_2.png: No space left on device\n");
    std::vector<std::string> written;
    // The iterator lists dot files too, so a leftover temporary would appear here and break the
    // comparison.
    for (const auto &e : fs::directory_iterator(Path("copy"))) written.push_back(e.path().filename().string());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"f_0.png", "f_1.png"}));
    // Nothing in the run varies between frames, so each finished one must match the single render
    // byte for byte.
    for (const std::string &name : written) EXPECT_EQ(ReadText(Path("copy/" + name)), ReadText(Path("one.png")));
}

}  // namespace
}  // namespace kevra_cli_test
