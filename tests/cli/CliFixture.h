// Runs the kevra program in a scratch directory and reads back what it wrote.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "base/Sanitizers.h"
#include "pixels/Image.h"
#include "png/Png.h"

namespace kevra_cli_test {

namespace fs = std::filesystem;

// Whether kevra and the tests are built with AddressSanitizer, or with it
// or ThreadSanitizer: a sanitizer's shadow memory (terabytes of address
// space) does not fit under a `ulimit -v` cap, and its allocator maps what
// a plain build does not.
constexpr bool kAddressSanitizer = KEVRA_ADDRESS_SANITIZER != 0;
constexpr bool kSanitized = KEVRA_SANITIZER_ALLOCATOR != 0;

// Gives each CLI test a scratch directory of its own, runs the kevra program there through the
// shell and hands back its exit status and both output streams as text. A test derives from
// CliTest, puts its inputs under Path, calls Run or RunOk, then checks the result, the directory
// listing or the decoded images. The free functions build those inputs, from patterned images to
// PNG files assembled chunk by chunk, and compare images.
struct RunResult {
    int status = -1;     // the exit status, or -1 when kevra did not exit normally
    std::string output;  // stdout
    std::string errors;  // stderr
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string ReadText(const fs::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Single-quoted for the shell.
inline std::string Quote(const std::string &arg) {
    std::string quoted = "'";
    // A quote inside the argument closes the string, adds an escaped quote and reopens it: it's
    // becomes 'it'\''s'.
    for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id separates test programs running at once, the counter the tests within
        // one: the third test of process 812 gets kevra-cli-812-2.
        static std::atomic<int> counter{0};
        dir_ = fs::temp_directory_path() / ("kevra-cli-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // With an error code passed, a cleanup that fails does not throw out of the teardown.
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }

    std::string Path(const std::string &name) const { return (dir_ / name).string(); }

    // Runs kevra with the arguments, in the scratch directory.
    RunResult Run(const std::vector<std::string> &args) const {
        std::string command = "cd " + Quote(dir_.string()) + " && " + Quote(KEVRA_CLI);
        for (const std::string &arg : args) command += " " + Quote(arg);
        // Standard input is empty, so a run that reads it meets the end of file instead of waiting
        // on the terminal.
        command += " >" + Quote(Path(".stdout")) + " 2>" + Quote(Path(".stderr")) + " </dev/null";
        const int raw = std::system(command.c_str());
        RunResult result;
        if (raw != -1 && WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
        result.output = ReadText(Path(".stdout"));
        result.errors = ReadText(Path(".stderr"));
        // Both captures go before returning, so that Files() lists only what the test and kevra
        // left.
        fs::remove(Path(".stdout"));
        fs::remove(Path(".stderr"));
        return result;
    }

    // Starts kevra with the arguments in the scratch directory, its standard
    // error into the file "errors" there, and leaves it running (to be
    // signalled); its process id.
    pid_t Start(const std::vector<std::string> &args, const std::function<void()> &before_exec = nullptr) const {
        std::vector<std::string> words{KEVRA_CLI};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid != 0) return pid;
        if (chdir(dir_.c_str()) != 0) _exit(127);
        const int errors = open("errors", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (errors < 0 || dup2(errors, STDERR_FILENO) < 0) _exit(127);
        if (before_exec) before_exec();
        execv(KEVRA_CLI, argv.data());
        _exit(127);
    }

    // Runs kevra and expects success with nothing on stderr.
    void RunOk(const std::vector<std::string> &args) const {
        const RunResult r = Run(args);
        // A fatal assertion returns from this helper only; the calling test carries on.
        ASSERT_EQ(r.status, 0) << r.errors;
        EXPECT_EQ(r.errors, "");
    }

    // The names in the scratch directory, sorted.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
        // Directory iteration has no set order; sorting lets two listings be compared with ==.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

// A layer whose pixels all differ from their neighbours, with a varying alpha.
// What a command prints on standard output (its errors dropped).
inline std::string Capture(const std::string &command) {
    std::string text;
    if (FILE *p = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
        pclose(p);
    }
    return text;
}

inline kevra::Image PatternImage(int w, int h, int bits) {
    kevra::Image image(w, h, bits);
    const int full = image.max_value();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint16_t *p = image.at(x, y);
            // In 64 bits: a layer of 3000 x 2000 overflows int (undefined behaviour).
            const int64_t X = x, Y = y;
            p[0] = static_cast<uint16_t>((X * 37 + Y * 11) * 97 % (full + 1));
            p[1] = static_cast<uint16_t>((Y * 53 + 17) * 89 % (full + 1));
            p[2] = static_cast<uint16_t>((X * Y * 7 + 5) * 83 % (full + 1));
            p[3] = static_cast<uint16_t>(x < w / 4 ? full * x / (w / 4) : full);
        }
    }
    return image;
}

// PNG files byte by byte, for files no encoder would write: a chunk may
// claim a length other than its data's.
inline std::string PngChunk(const std::string &type, const std::string &data, int64_t claimed_length = -1) {
    const uint32_t length = static_cast<uint32_t>(claimed_length >= 0 ? claimed_length : data.size());
    std::string chunk;
    for (int shift : {24, 16, 8, 0}) chunk += static_cast<char>((length >> shift) & 0xff);
    const std::string body = type + data;
    chunk += body;
    // The checksum covers type and data but not the length, so a falsely claimed length still
    // comes with a matching checksum.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size()));
    for (int shift : {24, 16, 8, 0}) chunk += static_cast<char>((crc >> shift) & 0xff);
    return chunk;
}
inline std::string PngBigEndian(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::string PngSignature() { return "\x89PNG\r\n\x1a\n"; }
inline std::string PngHeaderChunk(uint32_t width, uint32_t height, int bits = 8, int color_type = 6,
                                  int interlace = 0) {
    // The zeros are appended as characters, since a "\0" literal would add nothing; the data comes
    // to 13 bytes.
    return PngChunk("IHDR", PngBigEndian(width) + PngBigEndian(height) + static_cast<char>(bits) +
                                static_cast<char>(color_type) + '\0' + '\0' + static_cast<char>(interlace));
}
inline std::string Deflate(const std::string &raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string out(size, '\0');
    // Goes in with the upper bound as the buffer's size and comes back with the bytes used, to
    // which the string is then cut.
    compress(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(raw.data()),
             static_cast<uLong>(raw.size()));
    out.resize(size);
    return out;
}
inline void WriteBytes(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline bool SameImage(const kevra::Image &a, const kevra::Image &b) {
    // Dimensions are compared too, because a 2 x 3 and a 3 x 2 image can hold equal sample arrays.
    return a.width == b.width && a.height == b.height && a.bits == b.bits && a.rgba == b.rgba;
}

}  // namespace kevra_cli_test
