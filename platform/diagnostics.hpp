// One channel for problems met while reading: readers report here, the host decides how to show them
// (the CLI prints FILE:LINE: message, the GUI lists them). Message boxes stay where the user sees them;
// this is how the host learns that a file was not read, or read only in part.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "contract/types.hpp"

namespace ombrisk::diag {

enum class Severity {
    Warning,  // the file was read, but something in it was passed over or guessed
    Error,    // the file, or part of it, was not read
};

struct Diagnostic {
    std::string file;        // UTF-8 path; empty: the file the host is reading (see FileScope)
    std::int64_t line = 0;   // 1-based line of the file; 0 when not known
    Text entry;              // where, when a line is not known: "session 3", "entry 17"
    Text what;               // what is wrong, in words
    std::optional<Error> error;
    Severity severity = Severity::Error;
};

// "FILE:LINE: what (error N (source): description)"; LINE or ENTRY only when known.
std::string Format(const Diagnostic& d);

using Sink = std::function<void(const Diagnostic&)>;

// Reports to the innermost FileScope, else to the process sink, else to stderr.
void Report(Diagnostic d);
inline void Warn(Text what, std::int64_t line = 0, Text entry = {}) {
    Report({{}, line, std::move(entry), std::move(what), std::nullopt, Severity::Warning});
}
inline void Fail(Text what, std::int64_t line = 0, Text entry = {}, std::optional<Error> error = std::nullopt) {
    Report({{}, line, std::move(entry), std::move(what), std::move(error), Severity::Error});
}

// A text from the file for a report: in double quotes, cut after `max` units ("…" then marks the cut), so a
// runaway line does not flood the report.
Text Quote(std::u16string_view s, std::size_t max = 60);

// The host's sink for reports outside a FileScope (and the one a scope forwards to); returns the old one.
Sink SetSink(Sink sink);

// Held by the host while one file is read: fills in the file, counts what was reported and forwards
// it to the process sink. Scopes nest (a reader handing a file to another reader).
class FileScope {
public:
    explicit FileScope(std::string file);
    ~FileScope();
    FileScope(const FileScope&) = delete;
    FileScope& operator=(const FileScope&) = delete;

    const std::string& File() const { return file_; }
    int Errors() const { return errors_; }
    int Warnings() const { return warnings_; }
    // Whether an error report of this scope carried `e` (same number, source and description): a reader
    // that reports where its failure lies and then throws it has told the host already.
    bool Told(const Error& e) const;

private:
    friend void Report(Diagnostic d);
    std::string file_;
    int errors_ = 0, warnings_ = 0;
    std::vector<Error> told_;
    FileScope* outer_;
};

}  // namespace ombrisk::diag
