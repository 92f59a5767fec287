#pragma once
// Small checks shared by the tests: a text search, and the text of the failure an
// action raises.
#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace ridara::testing {

inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// What `action` raises as an E: its what(); nothing when it succeeds. Any other
// exception goes on to the test itself.
template <class E = std::exception, class Action>
std::optional<std::string> raised(Action&& action) {
    try {
        action();
    } catch (const E& e) {
        return e.what();
    }
    return std::nullopt;
}

// The same for an action that must fail: one that succeeds fails the test and gives "".
template <class E = std::exception, class Action>
std::string message_of(Action&& action) {
    std::optional<std::string> message = raised<E>(std::forward<Action>(action));
    if (!message) ADD_FAILURE() << "no failure was raised";
    return message.value_or("");
}

}  // namespace ridara::testing
