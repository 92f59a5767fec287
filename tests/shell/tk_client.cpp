/*
 * Drives another program's Tk interpreter from a test. Scripts run in a local interpreter, and its
 * `send` command carries some of them on to the program under test. A second, separate X
 * connection serves the waits, which sleep until the display, the child or a timeout wakes them
 * and then test their condition again. Tcl errors leave as std::runtime_error carrying the
 * interpreter's message, which the waits treat as "not yet".
 */
#include "tk_client.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <stdexcept>

namespace ridara::testing {

using Clock = std::chrono::steady_clock;

TkClient::TkClient() {
    Tcl_FindExecutable(nullptr);
    interp_ = Tcl_CreateInterp();
    if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
        // Copied before the interpreter is deleted, because the message lives inside it.
        std::string why = result();
        Tcl_DeleteInterp(interp_);
        throw std::runtime_error(why);
    }
    eval("wm withdraw .");
    x_ = XOpenDisplay(nullptr);
    if (!x_) {
        Tcl_DeleteInterp(interp_);
        throw std::runtime_error("XOpenDisplay");
    }
    // Tk keeps its registry of `send` names in a root window property, so a program registering
    // itself raises a property event here.
    XSelectInput(x_, DefaultRootWindow(x_), PropertyChangeMask | SubstructureNotifyMask);
    XFlush(x_);
}

TkClient::~TkClient() {
    XCloseDisplay(x_);
    Tcl_DeleteInterp(interp_);
}

std::string TkClient::result() const { return Tcl_GetStringResult(interp_); }

std::string TkClient::eval(const std::string& script) {
    if (Tcl_EvalEx(interp_, script.c_str(), -1, TCL_EVAL_GLOBAL) != TCL_OK) throw std::runtime_error(result());
    return result();
}

std::string TkClient::send(const std::string& app, const std::string& script) {
    // Passing the words as separate objects spares the script any quoting, and `--` keeps a name
    // that starts with a dash from being read as an option.
    Tcl_Obj* words[] = {Tcl_NewStringObj("send", -1), Tcl_NewStringObj("--", -1), Tcl_NewStringObj(app.c_str(), -1),
                        Tcl_NewStringObj(script.c_str(), -1)};
    // New objects start with a count of zero; holding a reference keeps them alive through the
    // evaluation.
    for (auto* w : words) Tcl_IncrRefCount(w);
    int rc = Tcl_EvalObjv(interp_, 4, words, TCL_EVAL_GLOBAL);
    for (auto* w : words) Tcl_DecrRefCount(w);
    if (rc != TCL_OK) throw std::runtime_error("send: " + result());
    return result();
}

bool TkClient::wait_until(const std::function<bool()>& done, const Child& child, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        try {
            // Tested before the child's end and the deadline, so a condition that already holds
            // wins even with a zero timeout.
            if (done()) return true;
        } catch (const std::exception&) {
            // not there yet
        }
        if (child.ended()) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        // At least once a second: a window that was not there yet may appear
        // without an event on the root window.
        pollfd fds[] = {{ConnectionNumber(x_), POLLIN, 0}, {child.pidfd(), POLLIN, 0}};
        poll(fds, 2, int(std::min<long>(left.count(), 1000)));
        // The events only serve as a wake-up and are discarded; left unread, they would make the
        // next poll return at once.
        while (XPending(x_)) {
            XEvent ev;
            XNextEvent(x_, &ev);
        }
    }
}

bool TkClient::wait_for_interp(const std::string& app, const Child& child, std::chrono::milliseconds timeout) {
    // `in` compares whole list elements, so "app" does not match "app #2".
    return wait_until([&] { return eval("expr {{" + app + "} in [winfo interps]}") == "1"; }, child, timeout);
}

void TkClient::close_window(const std::string& app) {
    // The window id comes back as hexadecimal text such as 0x40000a, hence base 16.
    Window wrapper = std::stoul(send(app, "wm frame ."), nullptr, 16);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = wrapper;
    ev.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(XInternAtom(x_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(x_, wrapper, False, NoEventMask, &ev);
    XFlush(x_);
}

}  // namespace ridara::testing
