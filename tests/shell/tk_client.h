#pragma once
// The test's own Tk interpreter on $DISPLAY, to reach a program's interpreter with
// `send`, and an Xlib connection that wakes the waits when a top-level window
// appears or a root property changes (such as Tk's interpreter registry).
// No Tcl or Xlib header here: Xlib's macros (None, Bool) would break gtest's names.
#include <chrono>
#include <functional>
#include <string>

#include "support/child.h"

struct Tcl_Interp;
struct _XDisplay;

namespace ridara::testing {

class TkClient {
public:
    TkClient();
    ~TkClient();
    TkClient(const TkClient&) = delete;
    TkClient& operator=(const TkClient&) = delete;

    std::string eval(const std::string& script);
    // Evaluates `script` in the interpreter `app` and returns its result.
    std::string send(const std::string& app, const std::string& script);
    // Waits until `done` holds, re-checking whenever the display reports a change;
    // a `done` that throws (a window not there yet) counts as not yet. False when
    // `child` ends first or the time runs out.
    bool wait_until(const std::function<bool()>& done, const Child& child, std::chrono::milliseconds timeout);
    // Waits until the interpreter `app` is registered on the display.
    bool wait_for_interp(const std::string& app, const Child& child, std::chrono::milliseconds timeout);
    // What a window manager does when the user clicks the close box of `app`'s main window.
    void close_window(const std::string& app);

private:
    std::string result() const;

    Tcl_Interp* interp_ = nullptr;
    _XDisplay* x_ = nullptr;
};

}  // namespace ridara::testing
