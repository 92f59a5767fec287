#pragma once
// The text of a failure report: the kind and text of a failure, followed by the
// chain that led to it (Tcl's call trace, the start-up steps it was nested in).
#include <exception>
#include <string>

namespace ridara::shell {

// One line: the failure's kind and its text ("ridara::Failure: Dodaj EPP").
std::string failure_line(const std::exception& e);

// The whole report: the innermost failure first, with its Tcl trace where there is
// one, then each enclosing context on a line of its own.
std::string failure_report(const std::exception& e);

}  // namespace ridara::shell
