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

bool valid_code_point(int c) { return c >= 0 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }
char32_t code_point(int c) { return valid_code_point(c) ? char32_t(c) : U'\uFFFD'; }

float height(const Rect& r) { return r.y1 - r.y0; }

// Turns a point of the page, whose text runs in the direction (dx, dy) (one of
// the four axes), so that the text runs left to right on a page of the turned size.
struct Turn {
    int dx, dy;
    float w, h;  // the page's size before turning
    void point(float x, float y, float& ox, float& oy) const {
        if (dx == 1) ox = x, oy = y;
        else if (dx == -1) ox = w - x, oy = h - y;
        else if (dy == 1) ox = y, oy = w - x;
        else ox = h - y, oy = x;
    }
    Rect rect(const Rect& r) const {
        float ax, ay, bx, by;
        point(r.x0, r.y0, ax, ay);
        point(r.x1, r.y1, bx, by);
        return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
    }
};

// The writing direction of most of the page's characters, snapped to an axis.
Turn page_direction(const PageLayout& layout) {
    size_t count[4] = {0, 0, 0, 0};  // right, down, left, up
    for (const LayoutBlock& block : layout.blocks)
        for (const LayoutLine& line : block.lines) {
            const bool across = std::fabs(line.dir_x) >= std::fabs(line.dir_y);
            const int axis = across ? (line.dir_x >= 0 ? 0 : 2) : (line.dir_y > 0 ? 1 : 3);
            count[axis] += line.chars.size();
        }
    const int axis = int(std::max_element(count, count + 4) - count);
    static constexpr int kDx[] = {1, 0, -1, 0}, kDy[] = {0, 1, 0, -1};
    return Turn{kDx[axis], kDy[axis], layout.page.x1 - layout.page.x0, layout.page.y1 - layout.page.y0};
}

}  // namespace

// A page whose text runs down or up (a page turned by its /Rotate, or content
// turned on the paper) is read as it is shown: every box turned so that its
// text runs left to right.
void turn_upright(PageLayout& layout) {
    const Turn turn = page_direction(layout);
    if (turn.dx == 1) return;
    layout.page = turn.rect(layout.page);
    for (LayoutBlock& block : layout.blocks)
        for (LayoutLine& line : block.lines) {
            for (LayoutChar& ch : line.chars) ch.box = turn.rect(ch.box);
            float x = 0, y = 0;
            Turn vector = turn;
            vector.w = vector.h = 0;  // a direction turns without the page's offset
            vector.point(line.dir_x, line.dir_y, x, y);
            line.dir_x = x, line.dir_y = y;
        }
}

Printout::Printout(const mupdf::Document& doc, PageLayout first_page) : Printout(doc) {
    if (!layouts_.empty()) layouts_[0] = std::make_unique<PageLayout>(std::move(first_page));
}

Printout::Printout(const mupdf::Document& doc)
    : doc_(doc), layouts_(size_t(std::max(doc.page_count(), 0))), upright_(layouts_.size(), false) {}

const PageLayout& Printout::page(int number) {
    auto& layout = layouts_.at(size_t(number));
    if (!layout) layout = std::make_unique<PageLayout>(page_layout(doc_, number));
    if (!upright_.at(size_t(number))) {
        upright_[size_t(number)] = true;
        turn_upright(*layout);
    }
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
