// Test entry of the window tests: one private X server for the test program, and
// the Tcl/Tk script libraries of the application directory, as the boot stage sets them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "support/support.h"
#include "xvfb.h"

namespace {

class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        server_ = std::make_unique<ridara::testing::Xvfb>();
        setenv("DISPLAY", server_->display().c_str(), 1);
        auto tcl = ridara::testing::app_dir() / "tcl";
        setenv("TCL_LIBRARY", (tcl / "tcl8.6").c_str(), 1);
        setenv("TK_LIBRARY", (tcl / "tk8.6").c_str(), 1);
    }
    void TearDown() override { server_.reset(); }

private:
    std::unique_ptr<ridara::testing::Xvfb> server_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);
    return RUN_ALL_TESTS();
}
