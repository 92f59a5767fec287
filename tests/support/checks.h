#pragma once
// Small checks shared by the tests: a text search, and the text of the failure an
// action raises.
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <string_view>

namespace ridara::testing {

inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// What `action` raises as an E: its what(). An action that raises nothing fails
// the test and gives ""; any other exception goes on to the test itself.
template <class E = std::exception, class Action>
std::string message_of(Action&& action) {
    try {
        action();
    } catch (const E& e) {
        return e.what();
    }
    ADD_FAILURE() << "no failure was raised";
    return {};
}

}  // namespace ridara::testing
