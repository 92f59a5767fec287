/*
 * Turns the characters of a PDF page into plain text, text sorted by position, text blocks or the
 * text of a rectangle. The structured text is first copied into a PageLayout, and the layout
 * operations work on that copy alone. For sorted text, characters become words, words become lines
 * by their vertical edges, and gaps become spaces and line breaks. The overloads that take a
 * document read the page again at each call, so a caller that needs several results of one page
 * should take its layout once.
 */
#include "invoice/pdftext.h"

#include "core/text.h"
#include "invoice/stext.h"

#include <algorithm>
#include <cmath>

namespace ridara {
namespace {

using stext::box;

// In points: how far the top or bottom edges of a word and a line may differ while the word still
// joins the line.
constexpr float kLineTolerance = 3;
constexpr int kMaxBreaks = 5;
// Bounds the spaces before one word, for a degenerate word far narrower than its gap.
constexpr double kMaxSpaces = 10000;

Rect unite(const Rect& a, const Rect& b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

void append_char(std::string& out, int c) {
    // Surrogates and values beyond U+10FFFF have no UTF-8 form, so U+FFFD stands in for them.
    bool valid = c >= 0 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    append_utf8(out, valid ? char32_t(c) : U'\uFFFD');
}

// Copies the structured text out of MuPDF: text blocks only, numbered among all blocks.
PageLayout copy_layout(const stext::Text& t) {
    PageLayout layout;
    layout.page = t.page_rect();
    int number = 0;
    // The loop header counts, so a skipped block still uses up a number: text, image, text gives 0
    // and 2.
    for (const fz_stext_block* b = t.get()->first_block; b; b = b->next, ++number) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        LayoutBlock& block = layout.blocks.emplace_back();
        block.number = number;
        for (const fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
            LayoutLine& line = block.lines.emplace_back();
            line.dir_x = l->dir.x;
            line.dir_y = l->dir.y;
            for (const fz_stext_char* ch = l->first_char; ch; ch = ch->next) line.chars.push_back({ch->c, box(ch)});
        }
    }
    return layout;
}

PageLayout read_layout(const mupdf::Document& doc, int page, stext::Mode mode) {
    // The structured text lives only for this call; the layout holds plain values and no pointers
    // into it, so it can be returned.
    stext::Text t(doc, page, mode);
    return copy_layout(t);
}

// The characters of a line whose box overlaps `area`, with their union.
// Returns whether any was taken.
bool line_chars(const LayoutLine& line, const Rect& area, std::string& out, Rect* united, int* last) {
    // When no character is taken, `out`, `united` and `last` stay as they were, so callers must
    // test the result before using them.
    bool any = false;
    for (const LayoutChar& ch : line.chars) {
        if (!overlaps(ch.box, area)) continue;
        append_char(out, ch.c);
        // The first box replaces the rectangle, because uniting with a default one would stretch
        // it to the page's origin.
        if (united) *united = any ? unite(*united, ch.box) : ch.box;
        *last = ch.c;
        any = true;
    }
    return any;
}

// ---- words and lines of sorted page text ---------------------------------------

struct Word {
    Rect rect;
    std::string text;
    // Counts code points, not bytes of `text`, so that line_text can derive an average character
    // width.
    int chars = 0;
};

bool is_delimiter(int c) { return c <= 32 || c == 0xA0 || (c >= 0x202A && c <= 0x202E); }
bool is_rtl(int c) { return c >= 0x590 && c <= 0x900; }

std::vector<Word> page_words(const PageLayout& layout) {
    std::vector<Word> words;
    const Rect& page = layout.page;
    for (const LayoutBlock& b : layout.blocks) {
        for (const LayoutLine& line : b.lines) {
            Word word;
            bool last_rtl = false;
            auto flush = [&] {
                if (word.chars > 0) words.push_back(std::move(word));
                word = Word{};
            };
            for (const LayoutChar& ch : line.chars) {
                const Rect& r = ch.box;
                if (!overlaps(r, page)) continue;
                bool delimiter = is_delimiter(ch.c);
                bool rtl = is_rtl(ch.c);
                // A change of writing direction ends a word even without a space, while a
                // delimiter also drops out of the text.
                if (delimiter || rtl != last_rtl) {
                    flush();
                    if (delimiter) continue;
                }
                if (word.chars == 0 && ch.c == 0x200D) continue;  // a joiner starts no word
                append_char(word.text, ch.c);
                word.rect = word.chars == 0 ? r : unite(word.rect, r);
                ++word.chars;
                last_rtl = rtl;
            }
            flush();
        }
    }
    return words;
}

struct Line {
    Rect rect;
    // These point into the vector that page_words returned, which must stay alive and unchanged
    // while lines are in use.
    std::vector<const Word*> words;
};

bool joins(const Rect& line, const Rect& word) {
    // One matching edge is enough: a word at 104 to 113 joins a line at 100 to 112, since the
    // bottoms differ by 1 although the tops differ by 4.
    return std::fabs(word.y0 - line.y0) <= kLineTolerance || std::fabs(word.y1 - line.y1) <= kLineTolerance;
}

// Walks the words in the given order, forming lines; each line's words by left edge.
std::vector<Line> form_lines(const std::vector<const Word*>& order) {
    std::vector<Line> lines;
    for (const Word* w : order) {
        // Only the latest line is tried, and its rectangle grows with each word, so the result
        // depends on the order of the words.
        if (!lines.empty() && joins(lines.back().rect, w->rect)) {
            lines.back().rect = unite(lines.back().rect, w->rect);
            lines.back().words.push_back(w);
        } else {
            lines.push_back(Line{w->rect, {w}});
        }
    }
    for (Line& line : lines)
        std::stable_sort(line.words.begin(), line.words.end(),
                         [](const Word* a, const Word* b) { return a->rect.x0 < b->rect.x0; });
    return lines;
}

std::vector<const Word*> flatten(const std::vector<Line>& lines) {
    std::vector<const Word*> out;
    for (const Line& line : lines) out.insert(out.end(), line.words.begin(), line.words.end());
    return out;
}

// Whole number nearest to x, halves to the even number.
double round_even(double x) { return std::nearbyint(x); }

std::string line_text(const Line& line, float left) {
    std::string out;
    const Word* prev = nullptr;
    for (const Word* w : line.words) {
        double gap = w->rect.x0 - (prev ? prev->rect.x1 : left);
        // Words with a gap between them get at least one space; touching or overlapping words may
        // get none.
        int m = prev && w->rect.x0 > prev->rect.x1 ? 1 : 0;
        double width = w->rect.x1 - w->rect.x0;
        // The gap in average character widths of this word: 12 points before a 4-character word 20
        // points wide gives 2.4, so 2 spaces.
        double n = width > 0 ? round_even(gap / width * w->chars) : 0;  // a zero-width word: its minimum
        n = std::clamp(n, double(m), kMaxSpaces);
        out.append(size_t(n), ' ');
        out += w->text;
        prev = w;
    }
    return out;
}

// Line breaks between two lines: k + 1, with k = min(5, round(d / h)).
int breaks_between(const Line& prev, const Line& line) {
    double height = line.rect.y1 - line.rect.y0;
    if (height <= 0) return 1;  // a line without height: one plain line break
    // With a height of 10, a distance of 2 gives k = 0 and one break; a distance of 15 gives 1.5,
    // rounded to 2, and three breaks.
    double k = std::min(double(kMaxBreaks), round_even((line.rect.y0 - prev.rect.y1) / height));
    // Lines that overlap by more than half the height give a negative k and no break. The test
    // comes before the cast, as a huge negative quotient would not fit an int.
    return k + 1 > 0 ? int(k) + 1 : 0;
}

}  // namespace

bool overlaps(const Rect& a, const Rect& b) {
    // The strict comparisons make a box without width or height overlap nothing, so a character
    // with such a box is left out of the texts.
    return std::min(a.x1, b.x1) > std::max(a.x0, b.x0) && std::min(a.y1, b.y1) > std::max(a.y0, b.y0);
}

PageLayout page_layout(const mupdf::Document& doc, int page) { return read_layout(doc, page, stext::Mode::layout); }

std::string page_text(const PageLayout& layout) {
    std::string out;
    for (const LayoutBlock& b : layout.blocks)
        for (const LayoutLine& line : b.lines) {
            int last = 0;
            // A line with no character on the page adds nothing, not even an empty line.
            if (line_chars(line, layout.page, out, nullptr, &last) && last != '\n') out += '\n';
        }
    return out;
}

std::string sorted_page_text(const PageLayout& layout) {
    const std::vector<Word> words = page_words(layout);
    if (words.empty()) return {};

    std::vector<const Word*> order;
    float left = words.front().rect.x0;
    for (const Word& w : words) {
        order.push_back(&w);
        // One left edge for the whole page keeps the indents of its lines comparable.
        left = std::min(left, w.rect.x0);
    }
    std::stable_sort(order.begin(), order.end(), [](const Word* a, const Word* b) {
        // Compares exactly, since a tolerance here would not give the consistent ordering that
        // sorting requires; form_lines applies the tolerance afterwards.
        if (a->rect.y1 != b->rect.y1) return a->rect.y1 < b->rect.y1;
        return a->rect.x0 < b->rect.x0;
    });
    // The first pass puts each line's words from left to right; the second forms lines again in
    // that order, which can group them differently.
    std::vector<Line> lines = form_lines(flatten(form_lines(order)));
    // breaks_between measures from the line above, so the lines must run down the page.
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.rect.y1 < b.rect.y1; });

    std::string out = line_text(lines.front(), left);
    for (size_t i = 1; i < lines.size(); ++i) {
        out.append(size_t(breaks_between(lines[i - 1], lines[i])), '\n');
        out += line_text(lines[i], left);
    }
    return out;
}

std::vector<TextBlock> text_blocks(const PageLayout& layout) {
    std::vector<TextBlock> blocks;
    for (const LayoutBlock& b : layout.blocks) {
        TextBlock block;
        block.number = b.number;
        bool any = false;
        for (const LayoutLine& line : b.lines) {
            Rect united;
            int last = 0;
            if (!line_chars(line, layout.page, block.text, &united, &last)) continue;
            if (last != '\n') block.text += '\n';
            block.rect = any ? unite(block.rect, united) : united;
            any = true;
        }
        // A block with no character on the page is dropped, and the others keep their numbers.
        if (any) blocks.push_back(std::move(block));
    }
    return blocks;
}

std::string page_text(const mupdf::Document& doc, int page) { return page_text(page_layout(doc, page)); }
std::string sorted_page_text(const mupdf::Document& doc, int page) { return sorted_page_text(page_layout(doc, page)); }
std::vector<TextBlock> text_blocks(const mupdf::Document& doc, int page) { return text_blocks(page_layout(doc, page)); }

std::string text_in_rect(const mupdf::Document& doc, int page, const Rect& rect) {
    // Reads the page in plain mode, unlike page_layout, so its characters may differ from those of
    // the other operations.
    const PageLayout layout = read_layout(doc, page, stext::Mode::plain);
    std::string out;
    bool any = false;
    for (const LayoutBlock& b : layout.blocks)
        for (const LayoutLine& line : b.lines) {
            std::string chars;
            int last = 0;
            if (!line_chars(line, rect, chars, nullptr, &last)) continue;
            // The break goes between lines, so the result has no added one at its end, unlike
            // page_text.
            if (any) out += '\n';
            out += chars;
            any = true;
        }
    return out;
}

Rect page_rect(const mupdf::Document& doc, int page) {
    mupdf::Page p(doc, page);
    return stext::page_space(p).rect;
}

std::string document_text(const mupdf::Document& doc) {
    std::string joined;
    const int pages = doc.page_count();
    for (int i = 0; i < pages; ++i) {
        if (i > 0) joined += ' ';
        joined += page_text(doc, i);
    }
    return norm(joined);
}

}  // namespace ridara
