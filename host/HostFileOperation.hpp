// Reading and writing text files as the host does, and the file services handed to exporters.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "contract/contract.hpp"

namespace ombrisk::host {

// The whole text of a file: by its BOM (UTF-8, UTF-16LE/BE), else UTF-8 when valid, else the ANSI
// code page. Fails with the Error of files::ReadAll naming the file.
Text ReadTextFile(const std::filesystem::path& path);

// Appends `text` to the file in the file's own encoding (a new or empty file gets UTF-8 without a
// BOM). Old content and new go through one atomic replace, so nothing stored is lost on failure.
void AppendTextFile(const std::filesystem::path& path, const Text& text);
// Replaces (or creates) the file with `text` as UTF-8 without a BOM, atomically.
void ReplaceTextFile(const std::filesystem::path& path, const Text& text);

// A file's bytes as they were before a risky step, to put them back if the step fails.
class FileSnapshot {
public:
    explicit FileSnapshot(std::filesystem::path path);
    // Puts the old content back (or removes a file that was not there) when the file differs.
    void Restore() const;
    bool Changed() const;  // the file is not what it was (content, or present/absent)

private:
    std::filesystem::path path_;
    std::optional<std::string> bytes_;  // nothing: there was no file
};

class HostFileOperation final : public FileOperation {
public:
    Text LoadFile(const Text& path) override;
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
