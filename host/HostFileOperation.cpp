#include "HostFileOperation.hpp"

#include <system_error>

#include "platform/files.hpp"
#include "platform/text.hpp"

namespace ombrisk::host {

Text ReadTextFile(const std::filesystem::path& path) { return text::DecodeAuto(files::ReadAll(path)); }

void ReplaceTextFile(const std::filesystem::path& path, const Text& text) {
    files::ReplaceAtomically(path, text::Encode(text, text::Encoding::Utf8, false));
}

FileSnapshot::FileSnapshot(std::filesystem::path path) : path_(std::move(path)) {
    if (files::Exists(path_)) bytes_ = files::ReadAll(path_);
}

bool FileSnapshot::Changed() const {
    const bool there = files::Exists(path_);
    if (!bytes_) return there;
    if (!there) return true;
    try {
        return files::ReadAll(path_) != *bytes_;
    } catch (const Error&) {
        return true;
    }
}

void FileSnapshot::Restore() const {
    if (!Changed()) return;
    if (bytes_) {
        files::ReplaceAtomically(path_, *bytes_);
    } else {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
}

PendingTargets::Entry* PendingTargets::Load(const std::filesystem::path& path) {
    if (auto it = entries_.find(path); it != entries_.end()) return &it->second;
    if (!files::Exists(path)) return nullptr;
    Entry e;
    e.bytes = files::ReadAll(path);
    text::Encoding enc = text::Encoding::Utf8;
    if (!e.bytes.empty()) text::DecodeAuto(e.bytes, &enc);
    e.encoding = enc;
    return &entries_.emplace(path, std::move(e)).first->second;
}

void PendingTargets::Append(const std::filesystem::path& path, const Text& text) {
    if (Entry* e = Load(path)) {
        std::string added = text::Encode(text, e->encoding, false);
        // The ANSI code page lacks most characters; a '?' in their place would corrupt the log.
        if (e->encoding == text::Encoding::Ansi && text::FromAnsi(added) != text)
            throw Error(err::InvalidProcedureCall, u"ombrisk",
                        text::U(path.string()) +
                            u": the file is in the windows-1252 code page, which lacks characters of the new "
                            u"text; nothing was appended (export into a new file instead)");
        e->bytes += added;
        e->dirty = true;
        return;
    }
    Entry e;
    e.bytes = text::Encode(text, text::Encoding::Utf8, false);
    files::ReplaceAtomically(path, e.bytes);
    entries_.emplace(path, std::move(e));
}

void PendingTargets::Replace(const std::filesystem::path& path, const Text& text) {
    Entry* e = Load(path);
    if (!e) {
        Entry created;
        created.bytes = text::Encode(text, text::Encoding::Utf8, false);
        files::ReplaceAtomically(path, created.bytes);
        entries_.emplace(path, std::move(created));
        return;
    }
    e->bytes = text::Encode(text, text::Encoding::Utf8, false);
    e->encoding = text::Encoding::Utf8;
    e->dirty = true;
}

std::optional<Text> PendingTargets::Content(const std::filesystem::path& path) const {
    auto it = entries_.find(path);
    if (it == entries_.end()) return std::nullopt;
    return text::DecodeAuto(it->second.bytes);
}

std::vector<std::pair<std::filesystem::path, Error>> PendingTargets::Flush() {
    std::vector<std::pair<std::filesystem::path, Error>> failed;
    for (auto& [path, e] : entries_) {
        if (!e.dirty) continue;
        try {
            files::ReplaceAtomically(path, e.bytes);
            e.dirty = false;
        } catch (const Error& error) {
            failed.emplace_back(path, error);
        }
    }
    return failed;
}

Text HostFileOperation::LoadFile(const Text& path) {
    const auto file = files::PathOf(path);
    if (pending_)
        if (auto pending = pending_->Content(file)) return *pending;
    return ReadTextFile(file);
}

void CliSaveDialog::ShowSave(std::int32_t flags, const Text& title) {
    (void)flags;
    title_ = title;
    file_ = answer_;
}

}  // namespace ombrisk::host
