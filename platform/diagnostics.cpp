/*
 * Carries each reported problem from a reader to the host. Report lets the innermost FileScope
 * fill in the file name and count the problem, then passes it to the process sink, or prints it
 * through Format when none is set. The sink and the scope pointer are shared process-wide without
 * a lock.
 */
#include "diagnostics.hpp"

#include <cstdio>

#include "text.hpp"

namespace ombrisk::diag {

namespace {
// Every call arrives on the host's one thread (readers, exporters, the host itself).
Sink& ProcessSink() {
    static Sink sink;
    return sink;
}
FileScope*& Innermost() {
    static FileScope* scope = nullptr;
    return scope;
}
}  // namespace

std::string Format(const Diagnostic& d) {
    std::string out = d.file.empty() ? std::string("(input)") : d.file;
    if (d.line > 0) out += ":" + std::to_string(d.line);
    out += ": ";
    if (d.line <= 0 && !d.entry.empty()) out += text::S(d.entry) + ": ";
    if (d.severity == Severity::Warning) out += "warning: ";
    out += text::S(d.what);
    if (d.error) {
        out += " (error " + std::to_string(d.error->number);
        if (!d.error->source.empty()) out += " (" + text::S(d.error->source) + ")";
        out += ": " + text::S(d.error->description) + ")";
    }
    return out;
}

Text Quote(std::u16string_view s, std::size_t max) {
    Text out = u"\"";
    if (s.size() <= max) {
        out += s;
    } else {
        // Not between the two halves of a surrogate pair.
        std::size_t cut = max;
        // With max 60 and a high surrogate at index 59, 59 units are kept.
        if (cut > 0 && s[cut - 1] >= 0xD800 && s[cut - 1] <= 0xDBFF) --cut;
        out += s.substr(0, cut);
        out += u'\u2026';
    }
    return out + u"\"";
}

void Report(Diagnostic d) {
    if (FileScope* scope = Innermost()) {
        if (d.file.empty()) d.file = scope->file_;
        (d.severity == Severity::Error ? scope->errors_ : scope->warnings_)++;
        // Kept for Told; an error carried by a warning is not.
        if (d.severity == Severity::Error && d.error) scope->told_.push_back(*d.error);
    }
    if (const Sink& sink = ProcessSink()) {
        sink(d);
        return;
    }
    std::fprintf(stderr, "%s\n", Format(d).c_str());
}

bool FileScope::Told(const Error& e) const {
    for (const Error& t : told_)
        if (t.number == e.number && t.source == e.source && t.description == e.description) return true;
    return false;
}

Sink SetSink(Sink sink) {
    // Moving leaves the stored function unspecified, so it must be assigned next.
    Sink old = std::move(ProcessSink());
    ProcessSink() = std::move(sink);
    return old;
}

FileScope::FileScope(std::string file) : file_(std::move(file)), outer_(Innermost()) { Innermost() = this; }

FileScope::~FileScope() {
    // An inner scope's counts are the outer file's too: a handed-on file is part of the one the host read.
    if (outer_) {
        // Until this runs, the outer scope's counts lack the inner file's reports.
        outer_->errors_ += errors_;
        outer_->warnings_ += warnings_;
        outer_->told_.insert(outer_->told_.end(), told_.begin(), told_.end());
    }
    // Scopes must end in reverse order of creation, or this pointer would name a destroyed one.
    Innermost() = outer_;
}

}  // namespace ombrisk::diag
