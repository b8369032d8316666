// Scratch files, moving test patterns with alpha, and a check that nothing
// reaches stderr, for the image and video layer tests.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "pixels/Image.h"
#include "pixels/Picture.h"

namespace kevra_media_test {

namespace fs = std::filesystem;

class MediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        dir_ =
            fs::temp_directory_path() / ("kevra-media-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        if (std::getenv("KEVRA_KEEP_SCRATCH") == nullptr) fs::remove_all(dir_, ec);
    }
    std::string Path(const std::string &name) const { return (dir_ / name).string(); }

    // Runs a shell command in the scratch directory; its output is discarded.
    int Shell(const std::string &command) const {
        return std::system(("cd '" + dir_.string() + "' && " + command + " >/dev/null 2>&1").c_str());
    }

    fs::path dir_;
};

// Everything written to stderr while it lives, for checking that the
// libraries stay quiet.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        std::snprintf(path_, sizeof path_, "/tmp/kevra-stderr-XXXXXX");
        file_ = mkstemp(path_);
        saved_ = dup(STDERR_FILENO);
        dup2(file_, STDERR_FILENO);
    }
    std::string Text() {
        Restore();
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    ~StderrCapture() {
        Restore();
        unlink(path_);
    }

private:
    void Restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        close(file_);
        saved_ = -1;
    }
    char path_[64];
    int file_ = -1;
    int saved_ = -1;
};

// Frame t of a pattern that moves one pixel a frame, with a soft alpha edge
// and a transparent corner, at 8 or 16 bits.
inline kevra::Image MovingPattern(int w, int h, int bits, int t) {
    kevra::Image image(w, h, bits);
    const int full = image.max_value();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint16_t *p = image.at(x, y);
            const int u = x + t;
            p[0] = static_cast<uint16_t>(full * std::abs((u * 4) % (2 * w) - w) / w);  // a moving triangle wave
            p[1] = static_cast<uint16_t>(full * y / (h - 1));
            p[2] = static_cast<uint16_t>(((u / 8 + y / 8) % 2) ? full * 3 / 4 : full / 5);
            p[3] = static_cast<uint16_t>(x < w / 4 ? full * x / (w / 4) : (y < h / 6 && x > w * 3 / 4 ? 0 : full));
        }
    }
    return image;
}

}  // namespace kevra_media_test
