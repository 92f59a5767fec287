#pragma once
// Unicode-aware regular expressions (PCRE2 with UTF and UCP): letters, digits
// and word boundaries follow Unicode general categories.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ridara {

class Pattern {
public:
    struct Match {
        size_t begin = 0, end = 0;
        // Byte ranges of the capture groups; group 0 is the whole match. An unset group is (npos, npos).
        std::vector<std::pair<size_t, size_t>> groups;
        std::string group(std::string_view subject, size_t n) const;
    };

    explicit Pattern(std::string_view expression, bool caseless = false);
    ~Pattern();
    Pattern(Pattern&&) noexcept;
    Pattern& operator=(Pattern&&) noexcept;

    std::optional<Match> search(std::string_view subject, size_t start = 0) const;
    // Every match from left to right without overlap; an empty match moves the scan on by one character.
    std::vector<Match> find_all(std::string_view subject) const;

    // The literal text escaped so that every character matches itself.
    static std::string escape(std::string_view literal);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ridara
