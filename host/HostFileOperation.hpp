// Reading and writing text files as the host does, and the file services handed to exporters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "contract/contract.hpp"
#include "platform/text.hpp"

namespace ombrisk::host {

// The whole text of a file: by its BOM (UTF-8, UTF-16LE/BE), else UTF-8 when valid, else the ANSI
// code page. Fails with the Error of files::ReadAll naming the file.
Text ReadTextFile(const std::filesystem::path& path);

// The text ReadTextFile makes of `bytes` as the UTF-8 it is stored in (a BOM left out); nothing when
// the bytes are read otherwise (a UTF-16 BOM, or not valid UTF-8).
std::optional<std::string_view> StoredUtf8(std::string_view bytes);
// The text ReadTextFile makes of bytes it reads through the ANSI code page (no BOM, not UTF-8), as
// UTF-8; nothing for any other bytes. Converted a piece at a time: no UTF-16 copy of the whole.
std::optional<std::string> AnsiAsUtf8(std::string_view bytes);

// A file whose model takes hundreds of megabytes (`bytes` of it already read, or its size on disk):
// its reading is worth a thread making the heap's pages (memory::HeapAhead).
bool IsLarge(const std::filesystem::path& file, std::size_t bytes = 0);

// Gives back to the system the memory of a large file's bytes that their reader is done with: the
// pages wholly before the offset it names (from the start of `text`), a megabyte or more at a time.
// Those bytes read as zeros afterwards.
class ReadBytesRelease {
public:
    explicit ReadBytesRelease(std::string_view text) : text_(text) {}
    void operator()(std::size_t upTo);
    bool Released() const { return released_ != 0; }

private:
    std::string_view text_;
    std::size_t released_ = 0;  // offset in text_ up to which the pages are given back
};

// Replaces (or creates) the file with `text` as UTF-8 without a BOM, atomically.
void ReplaceTextFile(const std::filesystem::path& path, const Text& text);

// A file's bytes as they were before a risky step, to put them back if the step fails.
class FileSnapshot {
public:
    // `byLink`: for a step that may replace the file (write a new one and rename it) but never
    // writes into it, the old file is kept under a second name instead of in memory (a large file
    // costs nothing then); where no such name can be made, its bytes are kept as without.
    explicit FileSnapshot(std::filesystem::path path, bool byLink = false);
    ~FileSnapshot();
    FileSnapshot(const FileSnapshot&) = delete;
    FileSnapshot& operator=(const FileSnapshot&) = delete;
    // Puts the old content back (or removes a file that was not there) when the file differs.
    void Restore() const;
    bool Changed() const;  // the file is not what it was (content, or present/absent)

private:
    std::filesystem::path path_;
    std::optional<std::string> bytes_;  // nothing: there was no file (or it is kept by `link_`)
    mutable std::filesystem::path link_;  // the old file under a temporary name
    struct Identity {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t modifiedNs = 0;
        bool operator==(const Identity&) const = default;
    };
    static std::optional<Identity> IdentityOf(const std::filesystem::path& path);  // nothing: no such file
    Identity linked_;
};

// The targets of one conversion: each existing one read once, changed in memory and written once at
// the end, so thousands of sessions going into one file cost one read and one write of it.
// A target that does not exist yet is created at once with its first content, so an exporter that
// asks whether its target exists sees it from the second session on.
class PendingTargets {
public:
    bool Has(const std::filesystem::path& path) const { return entries_.count(path) != 0 || IsKept(path); }
    // The slot an exporter may fill with what it made of the target; written by Flush from then on.
    std::shared_ptr<KeptTarget>& Kept(const std::filesystem::path& path) { return kept_[path]; }
    bool IsKept(const std::filesystem::path& path) const {
        auto it = kept_.find(path);
        return it != kept_.end() && it->second;
    }
    // In the file's own encoding (a new or empty file: UTF-8 without a BOM).
    void Append(const std::filesystem::path& path, const Text& text);
    // As UTF-8 without a BOM.
    void Replace(const std::filesystem::path& path, const Text& text);
    // The exporter wrote the file itself, or another run may change it: what is on disk counts again.
    void Forget(const std::filesystem::path& path) {
        entries_.erase(path);
        kept_.erase(path);
        if (path == parsedPath_) DropParsedXml();
    }
    std::optional<Text> Content(const std::filesystem::path& path) const;
    // The target's text for a reader that parses it and hands back the document (XmlDocumentParser):
    // what LoadUtf8 gives, when the file's BOM or declaration leaves it UTF-8 too, so that the
    // reader, the exporter and a reading of the file all parse the same; nothing otherwise (also for
    // a target changed in this run, or an empty one).
    std::optional<std::string> XmlText(const std::filesystem::path& path) const;
    // Keeps what such a reader parsed of `path` for its exporter (TargetKeeper::TakeParsedXml), so
    // that a large history is parsed once. One target's document is kept at a time, until taken or
    // dropped; none while the target has changes in memory.
    void KeepParsedXml(const std::filesystem::path& path, std::shared_ptr<xml::Document> document);
    std::shared_ptr<xml::Document> TakeParsedXml(const std::filesystem::path& path);
    void DropParsedXml() {
        parsed_.reset();
        parsedPath_.clear();
    }
    // Writes every changed target atomically; the targets that could not be written, with why.
    std::vector<std::pair<std::filesystem::path, Error>> Flush();

private:
    struct Entry {
        std::string bytes;
        text::Encoding encoding = text::Encoding::Utf8;
        // The line end the file's last line break uses (CR LF, LF or CR); appended text follows it.
        std::u16string lineEnd = u"\r\n";
        // The file holds text whose last line has no line end: an append starts with one.
        bool openLine = false;
        bool dirty = false;
    };
    Entry* Load(const std::filesystem::path& path);  // nothing when there is no file yet
    std::map<std::filesystem::path, Entry> entries_;
    std::map<std::filesystem::path, std::shared_ptr<KeptTarget>> kept_;
    std::shared_ptr<xml::Document> parsed_;
    std::filesystem::path parsedPath_;
};

class HostFileOperation final : public FileOperation, public TargetKeeper {
public:
    explicit HostFileOperation(PendingTargets* pending = nullptr) : pending_(pending) {}
    // A target changed during this conversion is read as it now stands.
    Text LoadFile(const Text& path) override;
    // Kept in `pending` for the run; without one nothing is kept (a slot that lives for one call).
    std::shared_ptr<KeptTarget>& Kept(const Text& path) override;
    // A target changed in memory during this conversion: nothing, LoadFile reads it as it stands.
    std::optional<std::string> LoadUtf8(const Text& path) override;
    // What `pending` parsed of the target for this session, if anything.
    std::shared_ptr<xml::Document> TakeParsedXml(const Text& path) override;

private:
    PendingTargets* pending_;
    std::shared_ptr<KeptTarget> unkept_;
};

// The save dialog of a command line: it answers the path given on the command line.
class CliSaveDialog final : public SaveDialog {
public:
    explicit CliSaveDialog(Text answer) : answer_(std::move(answer)) {}
    Text Filter() const override { return filter_; }
    void SetFilter(const Text& filter) override { filter_ = filter; }
    void ShowSave(std::int32_t flags, const Text& title) override;
    Text File() const override { return file_; }

    const Text& Title() const { return title_; }

private:
    Text answer_, filter_, file_, title_;
};

}  // namespace ombrisk::host
