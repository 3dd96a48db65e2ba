#include "HostFileOperation.hpp"

#include <system_error>

#include "platform/files.hpp"
#include "platform/text.hpp"

namespace ombrisk::host {

Text ReadTextFile(const std::filesystem::path& path) { return text::DecodeAuto(files::ReadAll(path)); }

void AppendTextFile(const std::filesystem::path& path, const Text& text) {
    std::string bytes;
    text::Encoding enc = text::Encoding::Utf8;
    if (files::Exists(path)) {
        bytes = files::ReadAll(path);
        if (!bytes.empty()) text::DecodeAuto(bytes, &enc);
    }
    bytes += text::Encode(text, enc, false);
    files::ReplaceAtomically(path, bytes);
}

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

Text HostFileOperation::LoadFile(const Text& path) { return ReadTextFile(files::PathOf(path)); }

void CliSaveDialog::ShowSave(std::int32_t flags, const Text& title) {
    (void)flags;
    title_ = title;
    file_ = answer_;
}

}  // namespace ombrisk::host
