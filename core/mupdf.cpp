#include "core/mupdf.h"

#include "core/reason.h"
#include "platform/files.h"

#include <memory>
#include <mutex>
#include <system_error>

namespace ridara::mupdf {
namespace {

void quiet(void*, const char*) {}

// The context every thread's own is cloned from, with the locks that let clones
// share the resource store and the font cache. It is never dropped: the clones of
// threads that end last may outlive any static object.
struct Root {
    std::mutex locks[FZ_LOCK_MAX];
    fz_locks_context callbacks{};
    fz_context* ctx = nullptr;

    static void lock(void* user, int which) { static_cast<Root*>(user)->locks[which].lock(); }
    static void unlock(void* user, int which) { static_cast<Root*>(user)->locks[which].unlock(); }

    Root() {
        callbacks = {this, &Root::lock, &Root::unlock};
        ctx = fz_new_context(nullptr, &callbacks, FZ_STORE_DEFAULT);
        if (!ctx) return;
        fz_set_error_callback(ctx, quiet, nullptr);
        fz_set_warning_callback(ctx, quiet, nullptr);
        fz_register_document_handlers(ctx);
    }
};

fz_context* root() {
    static Root* made = new Root;
    return made->ctx;
}

}  // namespace

// The calling thread's context, a plain pointer: a thread_local object with a
// destructor is run at thread exit by the threads library, which on mingw-w64
// calls it through a stale pointer; ThreadContext ends it explicitly instead.
static thread_local fz_context* this_thread = nullptr;

fz_context* context() {
    if (!this_thread) {
        fz_context* base = root();
        fz_context* c = base ? fz_clone_context(base) : nullptr;
        if (!c) throw Failure("cannot create the MuPDF context");
        fz_set_error_callback(c, quiet, nullptr);
        fz_set_warning_callback(c, quiet, nullptr);
        this_thread = c;
    }
    return this_thread;
}

ThreadContext::~ThreadContext() {
    if (this_thread) fz_drop_context(this_thread);
    this_thread = nullptr;
}

Document::~Document() {
    if (doc_) fz_drop_document(context(), doc_);
}

Document& Document::operator=(Document&& other) noexcept {
    if (this != &other) {
        if (doc_) fz_drop_document(context(), doc_);
        doc_ = std::exchange(other.doc_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

pdf_document* Document::pdf() const { return pdf_document_from_fz_document(context(), doc_); }

int Document::page_count() const {
    int n = 0;
    fz_document* d = doc_;
    guarded([&](fz_context* ctx) { n = fz_count_pages(ctx, d); });
    return n;
}

namespace {

// Whether the document already has page `number` open (a load then shares it).
bool page_open(fz_document* doc, int number) {
    for (fz_page* page = doc->open; page; page = page->next)
        if (page->chapter == 0 && page->number == number) return true;
    return false;
}

}  // namespace

Page::Page(const Document& doc, int number) {
    fz_page* p = nullptr;
    fz_document* d = doc.get();
    const bool shared = page_open(d, number);
    guarded([&](fz_context* ctx) {
        // MuPDF 1.21 keeps one reference too many to the object of each page it makes
        // while a page map is loaded (its lookup hands out a new reference there and a
        // borrowed one otherwise), also when making the page fails: the page and all it
        // reaches would outlive the document. Holding the object across the load tells
        // which object that is, whatever the load does; both references go after it.
        pdf_document* pdf = pdf_document_from_fz_document(ctx, d);
        pdf_obj* held = nullptr;
        if (!shared && pdf && pdf->fwd_page_map && !pdf->file_reading_linearly && number >= 0 &&
            number < pdf->map_page_count)
            held = pdf_load_object(ctx, pdf, pdf->fwd_page_map[number]);
        fz_try(ctx) p = fz_load_page(ctx, d, number);
        fz_always(ctx) {
            if (held) {
                pdf_drop_obj(ctx, held);
                pdf_drop_obj(ctx, held);
            }
        }
        fz_catch(ctx) fz_rethrow(ctx);
    });
    page_ = p;
}

Page::~Page() {
    if (page_) fz_drop_page(context(), page_);
}

PageTree::PageTree(const Document& doc) {
    pdf_document* pdf = doc.pdf();
    if (!pdf) return;
    try {
        guarded([&](fz_context* ctx) { pdf_load_page_tree(ctx, pdf); });
    } catch (const Failure&) {
        return;  // a tree MuPDF cannot map is still walked page by page
    }
    doc_ = pdf;
}

PageTree::~PageTree() {
    if (doc_) pdf_drop_page_tree(context(), doc_);
}

Document open_pdf(const std::filesystem::path& path) {
    const std::string name = path.string();
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status))
        throw Failure("cannot open PDF " + name + ": no such file");
    if (!std::filesystem::is_regular_file(status)) throw Failure("cannot open PDF " + name + ": " + std::string(platform::kNotRegularFile));
    if (std::filesystem::file_size(path, ec) == 0 || ec) throw Failure("cannot open PDF " + name + ": the file is empty");
    fz_document* doc = nullptr;
    const char* cpath = name.c_str();
    try {
        guarded([&](fz_context* ctx) { doc = &pdf_open_document(ctx, cpath)->super; });
    } catch (const Failure& f) {
        if (platform::held_open(path, true)) throw Failure("Nie można otworzyć " + name + ": " + std::string(kInUse));
        throw Failure("cannot open PDF " + name + ": " + f.what());
    }
    Document result(doc, path);
    int needs = 0;
    guarded([&](fz_context* ctx) { needs = fz_needs_password(ctx, doc); });
    if (needs) throw Failure("cannot open PDF " + name + ": the document needs a password");
    if (!result.pdf()) throw Failure("cannot open PDF " + name + ": not a PDF document");
    return result;
}

}  // namespace ridara::mupdf
