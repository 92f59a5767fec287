#include "invoice/printout.h"

#include "core/text.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace ridara {
namespace {

// A line continues a column when it starts within this distance of the column's left edge,
float constexpr kAlignTolerance = 1.0f;
// and no further below the line above than this part of that line's height.
float constexpr kLineGap = 0.3f;
// A gap (or a space) wider than this part of the character height starts a new column.
float constexpr kColumnGap = 0.8f;
// The row's band reaches this part of the name's character height above and below it.
float constexpr kBandMargin = 0.25f;

bool valid_code_point(int c) { return c >= 0 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }
char32_t code_point(int c) { return valid_code_point(c) ? char32_t(c) : U'\uFFFD'; }

float height(const Rect& r) { return r.y1 - r.y0; }
float middle(const Rect& r) { return (r.y0 + r.y1) / 2; }

}  // namespace

Printout::Printout(const mupdf::Document& doc, PageLayout first_page) : Printout(doc) {
    if (!layouts_.empty()) layouts_[0] = std::make_unique<PageLayout>(std::move(first_page));
}

Printout::Printout(const mupdf::Document& doc) : doc_(doc), layouts_(size_t(std::max(doc.page_count(), 0))) {}

const PageLayout& Printout::page(int number) {
    auto& layout = layouts_.at(size_t(number));
    if (!layout) layout = std::make_unique<PageLayout>(page_layout(doc_, number));
    return *layout;
}

const std::string& Printout::text() {
    if (!placed_) place();
    return text_;
}

// Mirrors the document text: page texts (characters overlapping the page, one
// line break after each line) joined by one space, then every run of whitespace
// made one space and the ends trimmed.
void Printout::place() {
    placed_ = true;
    bool pending_space = false;
    auto put = [&](char32_t c, Placed where) {
        if (is_space(c)) {
            pending_space = true;
            return;
        }
        if (pending_space && !text_.empty()) {
            starts_.push_back(text_.size());
            chars_.push_back(Placed{});
            text_ += ' ';
        }
        pending_space = false;
        starts_.push_back(text_.size());
        chars_.push_back(where);
        append_utf8(text_, c);
    };
    for (int p = 0; p < pages(); ++p) {
        if (p > 0) put(U' ', Placed{});
        const PageLayout& layout = page(p);
        for (const LayoutBlock& block : layout.blocks)
            for (const LayoutLine& line : block.lines) {
                int last = 0;
                bool any = false;
                for (const LayoutChar& ch : line.chars) {
                    if (!overlaps(ch.box, layout.page)) continue;
                    put(code_point(ch.c), Placed{p, &ch});
                    last = ch.c;
                    any = true;
                }
                if (any && last != '\n') put(U'\n', Placed{});
            }
    }
}

std::vector<Printout::Placed> Printout::places(size_t begin, size_t end) {
    if (!placed_) place();
    std::vector<Placed> out;
    auto first = std::lower_bound(starts_.begin(), starts_.end(), begin);
    for (auto it = first; it != starts_.end() && *it < end; ++it) out.push_back(chars_[size_t(it - starts_.begin())]);
    return out;
}

std::vector<std::u32string> row_cells(Printout& printout, const std::vector<Printout::Placed>& name) {
    std::set<const LayoutChar*> own;
    std::set<int> pages;
    for (const auto& p : name)
        if (p.ch) {
            own.insert(p.ch);
            pages.insert(p.page);
        }
    std::vector<std::u32string> cells;
    for (int page : pages) {
        float top = 0, bottom = 0, tallest = 0;
        bool first = true;
        for (const auto& p : name) {
            if (p.page != page || !p.ch) continue;
            const Rect& r = p.ch->box;
            top = first ? r.y0 : std::min(top, r.y0);
            bottom = first ? r.y1 : std::max(bottom, r.y1);
            tallest = std::max(tallest, height(r));
            first = false;
        }
        top -= kBandMargin * tallest;
        bottom += kBandMargin * tallest;

        const PageLayout& layout = printout.page(page);
        for (const LayoutBlock& block : layout.blocks)
            for (const LayoutLine& line : block.lines) {
                std::u32string cell;
                bool content = false;
                for (const LayoutChar& ch : line.chars) {
                    if (!overlaps(ch.box, layout.page)) continue;
                    const float m = middle(ch.box);
                    if (m < top || m > bottom) continue;
                    // The name's own characters leave a break behind, so that
                    // figures on both sides of it never run together.
                    const bool name_char = own.contains(&ch);
                    cell += name_char ? U'\n' : code_point(ch.c);
                    content = content || (!name_char && !is_space(code_point(ch.c)));
                }
                if (content) cells.push_back(std::move(cell));
            }
    }
    return cells;
}

std::string column_text(const PageLayout& page, const LayoutBlock& block, size_t first_line) {
    std::string out;
    bool started = false;
    float left = 0;
    Rect above;
    for (size_t n = first_line; n < block.lines.size(); ++n) {
        const LayoutLine& line = block.lines[n];
        std::vector<const LayoutChar*> chars;
        for (const LayoutChar& ch : line.chars)
            if (overlaps(ch.box, page.page)) chars.push_back(&ch);
        if (chars.empty()) continue;
        const Rect& head = chars.front()->box;
        if (started) {
            if (std::fabs(head.x0 - left) > kAlignTolerance) continue;  // another column's line
            if (head.y0 > above.y1 + kLineGap * height(above)) break;   // the next row
        } else {
            started = true;
            left = head.x0;
        }
        Rect united = head;
        std::string segment;
        for (size_t i = 0; i < chars.size(); ++i) {
            const Rect& r = chars[i]->box;
            const float h = std::max(height(r), 0.001f);
            if (i > 0) {
                const bool wide_space = is_space(code_point(chars[i]->c)) && r.x1 - r.x0 > kColumnGap * h;
                const bool gap = r.x0 - chars[i - 1]->box.x1 > kColumnGap * h;
                if (wide_space || gap) break;
            }
            append_utf8(segment, code_point(chars[i]->c));
            united = Rect{std::min(united.x0, r.x0), std::min(united.y0, r.y0), std::max(united.x1, r.x1),
                          std::max(united.y1, r.y1)};
        }
        out += segment;
        out += '\n';
        above = united;
    }
    return norm(out);
}

}  // namespace ridara
