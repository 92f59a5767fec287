#pragma once
// A private X server for the window tests: Xvfb on a free display, ready when the
// constructor returns (Xvfb reports its display number only once it accepts clients).
#include <string>
#include <sys/types.h>

namespace ridara::testing {

class Xvfb {
public:
    // A screen of 1280 x 1024 at 96 dpi unless told otherwise, e.g. ("2560x2048x24", 192).
    explicit Xvfb(const std::string& screen = "1280x1024x24", int dpi = 96);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace ridara::testing
