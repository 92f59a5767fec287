#pragma once
// The boundary to MuPDF. MuPDF reports errors by longjmp; nothing with a
// destructor may live inside an fz_try block and no C++ exception may unwind
// through a MuPDF frame. Every call therefore goes through `guarded`, whose body
// holds plain C data only; a MuPDF error leaves it as a Failure with MuPDF's text.
extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "core/failure.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

namespace ridara::mupdf {

// The calling thread's MuPDF context, made on first use. MuPDF's console
// messages are silenced.
fz_context* context();

// Drops the calling thread's context when it goes (a later use makes a new one).
// A thread that uses MuPDF holds one for its lifetime; the pool's workers and the
// batch runner do.
class ThreadContext {
public:
    ThreadContext() = default;
    ~ThreadContext();
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;
};

// Runs body(ctx) inside fz_try. The body must not throw and must not create
// objects with destructors; it may only use plain C data captured by reference.
template <class Body>
void guarded(Body&& body) {
    fz_context* ctx = context();
    bool failed = false;
    char message[512] = "";
    fz_try(ctx) { body(ctx); }
    fz_catch(ctx) {
        failed = true;
        std::strncpy(message, fz_caught_message(ctx), sizeof message - 1);
    }
    if (failed) throw Failure(message);
}

// An open document; closed on every path.
class Document {
public:
    Document() = default;
    explicit Document(fz_document* doc, std::filesystem::path path) : doc_(doc), path_(std::move(path)) {}
    ~Document();
    Document(Document&& other) noexcept : doc_(std::exchange(other.doc_, nullptr)), path_(std::move(other.path_)) {}
    Document& operator=(Document&& other) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    fz_document* get() const { return doc_; }
    pdf_document* pdf() const;  // null for a document that is no PDF
    const std::filesystem::path& path() const { return path_; }
    int page_count() const;
    explicit operator bool() const { return doc_ != nullptr; }

private:
    fz_document* doc_ = nullptr;
    std::filesystem::path path_;
};

// An open page; dropped on every path.
class Page {
public:
    Page(const Document& doc, int number);
    ~Page();
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
    fz_page* get() const { return page_; }

private:
    fz_page* page_ = nullptr;
};

// The page tree of a PDF held as a map while the object lives, so that every page
// is found at once instead of by a walk through the tree (which makes reading all
// pages of a flat tree grow with the square of their number). Nothing may change
// the page tree meanwhile.
class PageTree {
public:
    explicit PageTree(const Document& doc);
    ~PageTree();
    PageTree(const PageTree&) = delete;
    PageTree& operator=(const PageTree&) = delete;

private:
    pdf_document* doc_ = nullptr;
};

// Opens a PDF for reading. Refuses, with a text naming the file and the cause,
// a missing or non-regular or empty file, a file MuPDF cannot open, and a file
// that needs a password to be read.
Document open_pdf(const std::filesystem::path& path);

}  // namespace ridara::mupdf
