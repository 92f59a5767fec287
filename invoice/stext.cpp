#include "invoice/stext.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

// Everything below that runs inside MuPDF (the device callbacks, the font walk)
// is plain C-style code: MuPDF longjmps through it, so it holds no object with
// a destructor and never throws a C++ exception.

namespace ridara::stext {
namespace {

// ---- fonts of a page, for recovering the CID of unmapped glyphs -------------

struct FontEntry {
    pdf_font_desc* desc;  // kept; desc->font is the fz_font the spans carry
    int* inverse;         // gid -> smallest cid, built on first use
    int inverse_len;
    int inverse_ready;
};

struct FontMap {
    FontEntry* items;
    int len, cap;
    pdf_obj* seen[512];  // resource dictionaries already walked
    int seen_len;
};

void add_font(fz_context* ctx, FontMap* map, pdf_font_desc* desc) {
    for (int i = 0; i < map->len; ++i)
        if (map->items[i].desc == desc) {
            pdf_drop_font(ctx, desc);
            return;
        }
    if (map->len == map->cap) {
        int cap = map->cap ? map->cap * 2 : 16;
        map->items = static_cast<FontEntry*>(fz_realloc(ctx, map->items, sizeof(FontEntry) * cap));
        map->cap = cap;
    }
    map->items[map->len++] = FontEntry{desc, nullptr, 0, 0};
}

void drop_fonts(fz_context* ctx, FontMap* map) {
    for (int i = 0; i < map->len; ++i) {
        pdf_drop_font(ctx, map->items[i].desc);
        fz_free(ctx, map->items[i].inverse);
    }
    fz_free(ctx, map->items);
    map->items = nullptr;
    map->len = map->cap = 0;
}

void walk_resources(fz_context* ctx, pdf_document* doc, FontMap* map, pdf_obj* res, int depth);

// A font that fails to load is left to the interpreter, which falls back on its own.
pdf_font_desc* try_load_font(fz_context* ctx, pdf_document* doc, pdf_obj* res, pdf_obj* font) {
    pdf_font_desc* desc = nullptr;
    fz_var(desc);
    fz_try(ctx) desc = pdf_load_font(ctx, doc, res, font);
    fz_catch(ctx) desc = nullptr;
    return desc;
}

// A form XObject, an appearance stream or a tiling pattern: walk its resources.
void walk_stream(fz_context* ctx, pdf_document* doc, FontMap* map, pdf_obj* stream, int depth) {
    if (pdf_is_dict(ctx, stream)) walk_resources(ctx, doc, map, pdf_dict_get(ctx, stream, PDF_NAME(Resources)), depth + 1);
}

void walk_resources(fz_context* ctx, pdf_document* doc, FontMap* map, pdf_obj* res, int depth) {
    if (!pdf_is_dict(ctx, res) || depth > 12) return;
    res = pdf_resolve_indirect_chain(ctx, res);
    for (int i = 0; i < map->seen_len; ++i)
        if (map->seen[i] == res) return;
    if (map->seen_len == int(sizeof map->seen / sizeof map->seen[0])) return;
    map->seen[map->seen_len++] = res;

    pdf_obj* fonts = pdf_dict_get(ctx, res, PDF_NAME(Font));
    int n = pdf_dict_len(ctx, fonts);
    for (int i = 0; i < n; ++i) {
        pdf_obj* font = pdf_dict_get_val(ctx, fonts, i);
        if (!pdf_is_dict(ctx, font)) continue;
        if (pdf_font_desc* desc = try_load_font(ctx, doc, res, font)) add_font(ctx, map, desc);
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)), PDF_NAME(Type3)))
            walk_resources(ctx, doc, map, pdf_dict_get(ctx, font, PDF_NAME(Resources)), depth + 1);
    }
    pdf_obj* xobjects = pdf_dict_get(ctx, res, PDF_NAME(XObject));
    n = pdf_dict_len(ctx, xobjects);
    for (int i = 0; i < n; ++i) {
        pdf_obj* x = pdf_dict_get_val(ctx, xobjects, i);
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, x, PDF_NAME(Subtype)), PDF_NAME(Form))) walk_stream(ctx, doc, map, x, depth);
    }
    pdf_obj* patterns = pdf_dict_get(ctx, res, PDF_NAME(Pattern));
    n = pdf_dict_len(ctx, patterns);
    for (int i = 0; i < n; ++i) walk_stream(ctx, doc, map, pdf_dict_get_val(ctx, patterns, i), depth);
}

void walk_appearance(fz_context* ctx, pdf_document* doc, FontMap* map, pdf_obj* ap) {
    static pdf_obj* const kinds[] = {PDF_NAME(N), PDF_NAME(R), PDF_NAME(D)};
    for (pdf_obj* kind : kinds) {
        pdf_obj* entry = pdf_dict_get(ctx, ap, kind);
        if (pdf_is_stream(ctx, entry)) {
            walk_stream(ctx, doc, map, entry, 0);
        } else {  // a dictionary of appearance states
            int n = pdf_dict_len(ctx, entry);
            for (int i = 0; i < n; ++i) walk_stream(ctx, doc, map, pdf_dict_get_val(ctx, entry, i), 0);
        }
    }
}

// Loads every font the page can reach, so that the descriptors the interpreter
// gets from the store are ours as well.
void load_page_fonts(fz_context* ctx, pdf_page* page, FontMap* map) {
    pdf_obj* res = pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(Resources));
    walk_resources(ctx, page->doc, map, res, 0);
    pdf_obj* annots = pdf_dict_get(ctx, page->obj, PDF_NAME(Annots));
    int n = pdf_array_len(ctx, annots);
    for (int i = 0; i < n; ++i)
        walk_appearance(ctx, page->doc, map, pdf_dict_get(ctx, pdf_array_get(ctx, annots, i), PDF_NAME(AP)));
}

void build_inverse(fz_context* ctx, FontEntry* e) {
    pdf_font_desc* desc = e->desc;
    e->inverse_ready = 1;
    int n = desc->to_ttf_cmap ? 65536 : int(std::min<size_t>(desc->cid_to_gid_len, 65536));
    int max_gid = -1;
    for (int cid = 0; cid < n; ++cid) max_gid = std::max(max_gid, pdf_font_cid_to_gid(ctx, desc, cid));
    if (max_gid < 0) return;
    e->inverse = static_cast<int*>(fz_malloc(ctx, sizeof(int) * (max_gid + 1)));
    e->inverse_len = max_gid + 1;
    for (int g = 0; g <= max_gid; ++g) e->inverse[g] = -1;
    for (int cid = 0; cid < n; ++cid) {
        int g = pdf_font_cid_to_gid(ctx, desc, cid);
        if (g >= 0 && e->inverse[g] < 0) e->inverse[g] = cid;
    }
}

// The CID of a glyph of a page font, or -1 when it cannot be told.
int cid_of(fz_context* ctx, FontMap* map, fz_font* font, int gid) {
    for (int i = 0; i < map->len; ++i) {
        FontEntry* e = &map->items[i];
        if (e->desc->font != font) continue;
        if (!e->desc->cid_to_gid && !e->desc->to_ttf_cmap) return gid;  // identity
        // Every unmapped code of a simple font shares .notdef: no CID can be told.
        if (gid == 0) return -1;
        if (!e->inverse_ready) build_inverse(ctx, e);
        return gid < e->inverse_len ? e->inverse[gid] : -1;
    }
    return -1;
}

// ---- the device in front of the stext device ---------------------------------

struct FilterDevice {
    fz_device super;
    fz_device* target;
    fz_rect page;
    FontMap* fonts;
    fz_text* last_in;   // kept: the stext device skips a repeated fz_text,
    fz_text* last_out;  // so the same input must give the same output
};

// MuPDF's test for glyphs outside the media box (not in a public header).
bool glyph_outside(fz_context* ctx, fz_matrix ctm, const fz_text_span* span, const fz_text_item* item, fz_rect box) {
    fz_rect g = fz_bound_glyph(ctx, span->font, item->gid, span->trm);
    g.x0 += item->x;
    g.y0 += item->y;
    g.x1 += item->x;
    g.y1 += item->y;
    g = fz_transform_rect(g, ctm);
    return g.x1 <= box.x0 || g.y1 <= box.y0 || g.x0 >= box.x1 || g.y0 >= box.y1;
}

// Decides per item whether it is kept and which character it carries.
// Returns whether the text needs rebuilding at all.
bool plan_item(fz_context* ctx, FilterDevice* d, fz_matrix ctm, const fz_text_span* span, const fz_text_item* item,
               fz_rect box, int* keep_glyph, int* ucs) {
    *ucs = item->ucs;
    if (item->gid >= 0) *keep_glyph = !glyph_outside(ctx, ctm, span, item, box);
    // A gid of -1 continues the glyph before it (several characters for one glyph).
    if (!*keep_glyph) return true;
    if (item->ucs == FZ_REPLACEMENT_CHARACTER && item->gid >= 0 && d->fonts) {
        int cid = cid_of(ctx, d->fonts, span->font, item->gid);
        if (cid >= 0) {
            *ucs = cid;
            return true;
        }
    }
    return false;
}

fz_text* filter_text(fz_context* ctx, FilterDevice* d, const fz_text* text, fz_matrix ctm) {
    if (text == d->last_in) return d->last_out;
    fz_rect box = fz_intersect_rect(fz_device_current_scissor(ctx, &d->super), d->page);

    bool change = false;
    for (const fz_text_span* span = text->head; span && !change; span = span->next) {
        int keep = 0, ucs = 0;
        for (int i = 0; i < span->len && !change; ++i)
            change = plan_item(ctx, d, ctm, span, &span->items[i], box, &keep, &ucs);
    }
    fz_text* out = nullptr;
    if (!change) {
        out = fz_keep_text(ctx, text);
    } else {
        out = fz_new_text(ctx);
        fz_try(ctx) {
            for (const fz_text_span* span = text->head; span; span = span->next) {
                fz_matrix trm = span->trm;
                int keep = 0, ucs = 0;
                for (int i = 0; i < span->len; ++i) {
                    const fz_text_item* item = &span->items[i];
                    plan_item(ctx, d, ctm, span, item, box, &keep, &ucs);
                    if (!keep) continue;
                    trm.e = item->x;
                    trm.f = item->y;
                    fz_show_glyph(ctx, out, span->font, trm, item->gid, ucs, span->wmode, span->bidi_level,
                                  fz_bidi_direction(span->markup_dir), fz_text_language(span->language));
                }
            }
        }
        fz_catch(ctx) {
            fz_drop_text(ctx, out);
            fz_rethrow(ctx);
        }
    }
    fz_drop_text(ctx, d->last_in);
    fz_drop_text(ctx, d->last_out);
    d->last_in = fz_keep_text(ctx, text);
    d->last_out = out;
    return out;
}

void filter_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
                      const float* color, float alpha, fz_color_params params) {
    auto* d = reinterpret_cast<FilterDevice*>(dev);
    fz_fill_text(ctx, d->target, filter_text(ctx, d, text, ctm), ctm, cs, color, alpha, params);
}

void filter_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                        fz_matrix ctm, fz_colorspace* cs, const float* color, float alpha, fz_color_params params) {
    auto* d = reinterpret_cast<FilterDevice*>(dev);
    fz_stroke_text(ctx, d->target, filter_text(ctx, d, text, ctm), stroke, ctm, cs, color, alpha, params);
}

// The stext device records clip text like ignored text (colour 0); forwarding it
// as ignored text keeps clips away from the target, which needs none.
void filter_clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect) {
    auto* d = reinterpret_cast<FilterDevice*>(dev);
    fz_ignore_text(ctx, d->target, filter_text(ctx, d, text, ctm), ctm);
}

void filter_clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state*,
                             fz_matrix ctm, fz_rect) {
    auto* d = reinterpret_cast<FilterDevice*>(dev);
    fz_ignore_text(ctx, d->target, filter_text(ctx, d, text, ctm), ctm);
}

void filter_ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    auto* d = reinterpret_cast<FilterDevice*>(dev);
    fz_ignore_text(ctx, d->target, filter_text(ctx, d, text, ctm), ctm);
}

void filter_drop(fz_context* ctx, fz_device* dev) {
    auto* d = reinterpret_cast<FilterDevice*>(dev);
    fz_drop_text(ctx, d->last_in);
    fz_drop_text(ctx, d->last_out);
}

// The device keeps its own clip stack up to date through the public entry
// points, so fz_device_current_scissor is the current clipping area.
fz_device* new_filter_device(fz_context* ctx, fz_device* target, fz_rect page, FontMap* fonts) {
    FilterDevice* d = fz_new_derived_device(ctx, FilterDevice);
    d->super.fill_text = filter_fill_text;
    d->super.stroke_text = filter_stroke_text;
    d->super.clip_text = filter_clip_text;
    d->super.clip_stroke_text = filter_clip_stroke_text;
    d->super.ignore_text = filter_ignore_text;
    d->super.drop_device = filter_drop;
    d->super.hints = target->hints;
    d->target = target;
    d->page = page;
    d->fonts = fonts;
    return &d->super;
}

// ---- character boxes -----------------------------------------------------------

// A character's box in its line's frame: u along the baseline from the origin,
// v across it.
struct Frame {
    fz_point o;
    float c, s;  // the line's direction
    float u0, u1, v_top, v_bottom;

    fz_rect rect(float ua, float ub) const {
        fz_rect out = fz_empty_rect;
        const float us[2] = {ua, ub}, vs[2] = {v_top, v_bottom};
        for (float u : us)
            for (float v : vs) out = fz_include_point_in_rect(out, fz_make_point(o.x + u * c - v * s, o.y + u * s + v * c));
        return out;
    }
};

// The corrected box of a character on a horizontal line, as a frame.
Frame horizontal_frame(fz_context* ctx, const fz_stext_line* line, const fz_stext_char* ch) {
    fz_font* font = ch->font;
    float asc = font ? fz_font_ascender(ctx, font) : 0.8f;
    float dsc = font ? fz_font_descender(ctx, font) : -0.2f;
    // Only a font lower than its size gets a new height; any other quad keeps its
    // own (which, for condensed or stretched text, is not size x (asc - dsc)).
    const bool stretch = !(asc - dsc >= 1);
    if (stretch) {
        if (asc < 0.001f) asc = 0.9f, dsc = -0.1f;
        float height = asc - dsc;
        if (height <= 0) asc = 0.9f, dsc = -0.1f, height = 1;
        if (height < 1) asc /= height, dsc /= height;
    }

    const float c = line->dir.x, s = line->dir.y;
    const fz_point o = ch->origin;
    const fz_point corners[4] = {ch->quad.ul, ch->quad.ur, ch->quad.ll, ch->quad.lr};
    float u0 = FLT_MAX, u1 = -FLT_MAX, v0 = FLT_MAX, v1 = -FLT_MAX;
    for (const fz_point& p : corners) {
        float u = (p.x - o.x) * c + (p.y - o.y) * s;
        float v = (p.x - o.x) * -s + (p.y - o.y) * c;
        u0 = std::min(u0, u);
        u1 = std::max(u1, u);
        v0 = std::min(v0, v);
        v1 = std::max(v1, v);
    }
    float v_top = v0, v_bottom = v1;
    if (stretch) {
        float ul_v = (ch->quad.ul.x - o.x) * -s + (ch->quad.ul.y - o.y) * c;
        float sign = ul_v > 0 ? 1.0f : -1.0f;  // which side the ascender lies on
        v_top = sign * asc * ch->size;
        v_bottom = sign * dsc * ch->size;
    }

    u0 = std::max(u0, 0.0f);
    if (u1 - u0 < FLT_EPSILON) {
        int glyph = font ? fz_encode_character(ctx, font, ch->c) : 0;
        u1 = glyph ? u0 + fz_advance_glyph(ctx, font, glyph, 0) * ch->size : std::max(u1, u0);
    }
    return Frame{o, c, s, u0, u1, v_top, v_bottom};
}

// MuPDF's quad runs from the origin to the origin plus the advance, on both sides
// of the baseline, so its lower edge is the advance.
fz_point advance(const fz_stext_char* ch) { return {ch->quad.lr.x - ch->quad.ll.x, ch->quad.lr.y - ch->quad.ll.y}; }
float quad_width(const fz_stext_char* ch) { return std::hypot(advance(ch).x, advance(ch).y); }

// A character that continues the glyph of `lead` (a later letter of a ligature
// whose glyph stands for several characters): MuPDF places it where that glyph
// ends, with no advance of its own.
bool continues(const fz_stext_char* lead, const fz_stext_char* ch) {
    if (quad_width(ch) > 0 || quad_width(lead) <= 0) return false;
    const float tolerance = 0.01f * std::max(ch->size, 1.0f);
    const fz_point end = {lead->origin.x + advance(lead).x, lead->origin.y + advance(lead).y};
    return std::fabs(ch->origin.x - end.x) <= tolerance && std::fabs(ch->origin.y - end.y) <= tolerance;
}

void correct_vertical(fz_stext_line* line) {
    for (fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
        fz_rect r = fz_rect_from_quad(ch->quad);
        r.y0 = std::min(r.y0, r.y1 - ch->size);  // at least the font size upwards
        ch->quad = fz_quad_from_rect(r);
    }
}

// Every character gets its corrected box; the characters of one glyph share
// that glyph's advance in equal parts, so each of them lies inside its box.
void correct_horizontal(fz_context* ctx, fz_stext_line* line) {
    fz_stext_char* ch = line->first_char;
    while (ch) {
        int shared = 1;
        fz_stext_char* end = ch->next;
        for (; end && continues(ch, end); end = end->next) ++shared;
        const Frame frame = horizontal_frame(ctx, line, ch);
        const float part = (frame.u1 - frame.u0) / float(shared);
        for (int i = 0; ch != end; ch = ch->next, ++i) {
            float ub = i + 1 == shared ? frame.u1 : frame.u0 + part * float(i + 1);
            ch->quad = fz_quad_from_rect(frame.rect(frame.u0 + part * float(i), ub));
        }
    }
}

void correct_boxes(fz_context* ctx, fz_stext_page* text) {
    for (fz_stext_block* b = text->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
            if (l->wmode) {
                correct_vertical(l);
            } else {
                correct_horizontal(ctx, l);
            }
        }
    }
}

// ---- running the page --------------------------------------------------------

Space space_of(fz_context* ctx, fz_page* page) {
    fz_rect box;
    fz_matrix ctm;
    pdf_page_transform(ctx, pdf_page_from_fz_page(ctx, page), &box, &ctm);
    // The page transform minus its rotation: y downwards from the box's top
    // left corner, scaled by UserUnit (the only scale the transform carries).
    float unit = fz_matrix_expansion(ctm);
    fz_matrix unrotated = fz_concat(fz_concat(fz_scale(1, -1), fz_translate(-box.x0, box.y1)), fz_scale(unit, unit));
    fz_rect r = fz_transform_rect(box, unrotated);
    return Space{Rect{r.x0, r.y0, r.x1, r.y1}, fz_concat(fz_invert_matrix(ctm), unrotated)};
}

void build(fz_context* ctx, fz_page* page, Mode mode, fz_stext_page** result, Space* space) {
    *space = space_of(ctx, page);
    const fz_rect rect = fz_make_rect(space->rect.x0, space->rect.y0, space->rect.x1, space->rect.y1);
    fz_stext_options options{};
    options.flags = mode == Mode::layout ? FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE : 0;

    FontMap fonts{};
    fz_stext_page* text = nullptr;
    fz_device* sdev = nullptr;
    fz_device* filter = nullptr;
    fz_var(text);
    fz_var(sdev);
    fz_var(filter);
    fz_try(ctx) {
        text = fz_new_stext_page(ctx, rect);
        sdev = fz_new_stext_device(ctx, text, &options);
        fz_device* dev = sdev;
        if (mode == Mode::layout) {
            load_page_fonts(ctx, pdf_page_from_fz_page(ctx, page), &fonts);
            dev = filter = new_filter_device(ctx, sdev, rect, &fonts);
        }
        fz_run_page(ctx, page, dev, space->run_ctm, nullptr);
        if (filter) fz_close_device(ctx, filter);
        fz_close_device(ctx, sdev);
        correct_boxes(ctx, text);  // while the page and its fonts are alive
    }
    fz_always(ctx) {
        fz_drop_device(ctx, filter);
        fz_drop_device(ctx, sdev);
        drop_fonts(ctx, &fonts);
    }
    fz_catch(ctx) {
        fz_drop_stext_page(ctx, text);
        fz_rethrow(ctx);
    }
    *result = text;
}

}  // namespace

Space page_space(const mupdf::Page& page) {
    Space space{};
    fz_page* p = page.get();
    mupdf::guarded([&](fz_context* ctx) { space = space_of(ctx, p); });
    return space;
}

Text::Text(const mupdf::Document& doc, int page, Mode mode) {
    mupdf::Page p(doc, page);
    fz_page* fp = p.get();
    fz_stext_page* text = nullptr;
    Space space{};
    mupdf::guarded([&](fz_context* ctx) { build(ctx, fp, mode, &text, &space); });
    text_ = text;
    rect_ = space.rect;
}

Text::~Text() {
    if (text_) fz_drop_stext_page(mupdf::context(), text_);
}

}  // namespace ridara::stext
