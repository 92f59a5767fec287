// Compiles a UTF-8 expression once in the constructor and runs it over subjects as often as
// needed. Results are byte offsets, not copies, so Match::group must be given the same subject
// that was searched. find_all repeats search from a moving start offset, and search makes its own
// match data per call, so the compiled code is the one thing the calls share. Compile errors and
// match errors both leave as a Failure with PCRE2's text; finding nothing is an empty result.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/pattern.h"

#include "core/failure.h"

#include <pcre2.h>

namespace ridara {

struct Pattern::Impl {
    pcre2_code* code = nullptr;
    // PCRE2 accepts null here, which is what remains when compiling failed and the constructor
    // throws.
    ~Impl() { pcre2_code_free(code); }
};

namespace {

std::string pcre_message(int code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(code, buffer, sizeof buffer);
    return reinterpret_cast<const char*>(buffer);
}

struct MatchData {
    pcre2_match_data* data;
    explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {
        if (!data) throw std::bad_alloc();
    }
    ~MatchData() { pcre2_match_data_free(data); }
};

}  // namespace

Pattern::Pattern(std::string_view expression, bool caseless) : impl_(std::make_unique<Impl>()) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    uint32_t options = PCRE2_UTF | PCRE2_UCP | (caseless ? PCRE2_CASELESS : 0);
    impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()), expression.size(), options, &error,
                                &offset, nullptr);
    if (!impl_->code) throw Failure("pattern error: " + pcre_message(error) + " in " + std::string(expression));
}

// Defined here because unique_ptr needs the complete Impl to delete it.
Pattern::~Pattern() = default;
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;

std::string Pattern::Match::group(std::string_view subject, size_t n) const {
    // An unknown group and an unset one both give empty text; the test also keeps npos away from
    // substr, which would throw.
    if (n >= groups.size() || groups[n].first == std::string_view::npos) return {};
    return std::string(subject.substr(groups[n].first, groups[n].second - groups[n].first));
}

std::optional<Pattern::Match> Pattern::search(std::string_view subject, size_t start) const {
    MatchData md(impl_->code);
    int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0, md.data,
                         nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc < 0) throw Failure("pattern match failed: " + pcre_message(rc));
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
    uint32_t pairs = pcre2_get_ovector_count(md.data);
    Match m;
    for (uint32_t i = 0; i < pairs; ++i) {
        // rc is one more than the highest group that was set, and pairs counts all groups. For
        // (a)|(b), matching "a" gives rc 2, so group 2 is unset by the first test; matching "b"
        // gives rc 3 and group 1 holds PCRE2_UNSET.
        bool set = i < uint32_t(rc) && ov[2 * i] != PCRE2_UNSET;
        m.groups.emplace_back(set ? ov[2 * i] : std::string_view::npos, set ? ov[2 * i + 1] : std::string_view::npos);
    }
    m.begin = ov[0];
    m.end = ov[1];
    return m;
}

std::vector<Pattern::Match> Pattern::find_all(std::string_view subject) const {
    std::vector<Match> out;
    size_t pos = 0;
    // The end offset itself is still tried, so an empty match there is found.
    while (pos <= subject.size()) {
        auto m = search(subject, pos);
        if (!m) break;
        out.push_back(*m);
        if (m->end > m->begin) {
            pos = m->end;
        } else {  // step over one whole UTF-8 character
            // Searching again from the same place would loop forever. After an empty match before
            // "é" (two bytes), pos goes to 1 and then past the continuation byte to 2, since PCRE2
            // wants a start on a character boundary.
            pos = m->end + 1;
            while (pos < subject.size() && (uint8_t(subject[pos]) & 0xC0) == 0x80) ++pos;
        }
    }
    return out;
}

std::string Pattern::escape(std::string_view literal) {
    std::string out;
    for (unsigned char c : literal) {
        // ASCII letters and digits stay bare because a backslash would give some a meaning, as in
        // \d; bytes of multi-byte characters pass unchanged. "a.b" becomes "a\.b".
        if ((c < 0x80) && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) {
            if (c == 0) {
                out += "\\x{0}";
                continue;
            }
            out.push_back('\\');
        }
        out.push_back(char(c));
    }
    return out;
}

}  // namespace ridara
