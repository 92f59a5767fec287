#pragma once
// A private X server for the window tests: Xvfb on a free display, ready when the
// constructor returns (Xvfb reports its display number only once it accepts clients).
#include <string>
#include <sys/types.h>

namespace ridara::testing {

class Xvfb {
public:
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace ridara::testing
