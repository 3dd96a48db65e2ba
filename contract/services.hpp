// The host's application services as the plug-ins see them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "collection.hpp"
#include "types.hpp"

namespace ombrisk {

namespace xml {
class Document;
}

struct LogParser;
struct LogExporter;

struct HostForm : Object {
    virtual Text Name() const = 0;
};

struct ProgressBar {
    virtual ~ProgressBar() = default;
    virtual std::int32_t Value() const = 0;
    virtual void SetValue(std::int32_t value) = 0;
    virtual std::int32_t Max() const = 0;  // set by the host
};

struct Label {
    virtual ~Label() = default;
    virtual Text Caption() const = 0;
    virtual void SetCaption(const Text& caption) = 0;
};

// The open form named "frmProgress".
struct ProgressForm : HostForm {
    virtual ProgressBar& progressbar() = 0;
    virtual Label& lblDescription() = 0;
};

struct MainObject : Object {
    virtual Collection<std::shared_ptr<LogParser>>& Parsers() = 0;
    virtual Collection<std::shared_ptr<LogExporter>>& ExportModules() = 0;
    virtual Collection<std::shared_ptr<HostForm>>& ActiveForms() = 0;
    virtual void AllowEvents() = 0;
};

struct FileOperation : Object {
    // The whole text of the file, decoded as the host reads text files.
    virtual Text LoadFile(const Text& path) = 0;
};

// What an exporter made of a target, kept by the host between the exports of one run.
struct KeptTarget {
    virtual ~KeptTarget() = default;
    // The bytes the host writes over the target once, when the run ends, handed to `out` piece by
    // piece (the host writes them as they come, so a large target is never held twice).
    virtual void Write(const std::function<void(std::string_view)>& out) const = 0;
    std::string Bytes() const {
        std::string bytes;
        Write([&](std::string_view piece) { bytes.append(piece); });
        return bytes;
    }
};

// Offered (besides FileOperation) by a host that keeps targets between the exports of one run, so
// that an exporter merging many sessions into one large file reads and parses it once and the host
// writes it once, instead of once per session. An exporter that fills the slot of a target owns its
// content from then on: the text its ExportLog returns is not used.
struct TargetKeeper {
    virtual ~TargetKeeper() = default;
    // The slot of the target `path`; empty until an exporter fills it in this run.
    virtual std::shared_ptr<KeptTarget>& Kept(const Text& path) = 0;
    // The text LoadFile gives, as the UTF-8 bytes it is stored in (a BOM left out), which spares a
    // large file its UTF-16 copy; nothing when the file is stored otherwise (then use LoadFile).
    virtual std::optional<std::string> LoadUtf8(const Text& path) = 0;
    // The text LoadUtf8 gives, parsed as xml::Source::Utf8TextInPlace parses it with the default
    // xml::LoadOptions, when the host has parsed it so already for its own look at the target: the
    // caller takes it over (it is handed out once and may be changed), which spares a large file its
    // second parse. Null otherwise, also when that text does not parse: then use LoadUtf8.
    virtual std::shared_ptr<xml::Document> TakeParsedXml(const Text& path) {
        (void)path;
        return nullptr;
    }
};

struct SaveDialog : Object {
    virtual Text Filter() const = 0;
    virtual void SetFilter(const Text& filter) = 0;
    virtual void ShowSave(std::int32_t flags, const Text& title) = 0;
    virtual Text File() const = 0;  // "" when the user cancelled
};

}  // namespace ombrisk
