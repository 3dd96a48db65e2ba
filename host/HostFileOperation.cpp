/*
 * Reads files as text, holds a run's changed targets in memory until they are written, and puts a
 * file back when a step fails. In PendingTargets, Append and Replace fetch an existing target
 * through Load, edit its encoded bytes and mark them dirty; Flush writes those, then the kept
 * targets. HostFileOperation::LoadFile asks the pending state before the disk, so a read during
 * the run sees changes that are not on disk yet. FileSnapshot works apart from this: it must be
 * built before the step it guards, and Restore undoes that step.
 */
#include "HostFileOperation.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "platform/files.hpp"
#include "platform/text.hpp"
#include "platform/xml.hpp"

namespace ombrisk::host {

bool IsLarge(const std::filesystem::path& file, std::size_t bytes) {
    // The limit is 16 * 1048576 = 16777216 bytes; a size equal to it counts as large, and a file
    // whose size cannot be read does not.
    constexpr std::uintmax_t kLarge = std::uintmax_t(16) << 20;
    if (bytes >= kLarge) return true;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    return !ec && size >= kLarge;
}

Text ReadTextFile(const std::filesystem::path& path) { return text::DecodeAuto(files::ReadAll(path)); }

std::optional<std::string_view> StoredUtf8(std::string_view bytes) {
    const std::size_t bom = bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    // Two bytes that start UTF-16 decide before UTF-8 validity does, as ReadTextFile reads them.
    const std::string_view head = bytes.substr(0, 2);
    if (!bom && (head == "\xFF\xFE" || head == "\xFE\xFF")) return std::nullopt;
    if (!text::IsValidUtf8(bytes.substr(bom))) return std::nullopt;
    return bytes.substr(bom);
}

std::optional<std::string> AnsiAsUtf8(std::string_view bytes) {
    const std::string_view head = bytes.substr(0, 3);
    if (head == "\xEF\xBB\xBF" || head.substr(0, 2) == "\xFF\xFE" || head.substr(0, 2) == "\xFE\xFF" ||
        text::IsValidUtf8(bytes))
        return std::nullopt;
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    constexpr std::size_t kPiece = 1u << 20;  // whole characters: one byte each
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) text::AppendUtf8(out, text::FromAnsi(bytes.substr(at, kPiece)));
    return out;
}

void ReadBytesRelease::operator()(std::size_t upTo) {
    // A sixteenth of the text at a time, between 1 and 8 MB: few calls, and a file of some
    // megabytes gains too.
    const std::size_t step = std::clamp<std::size_t>(text_.size() / 16, 1u << 20, 8u << 20);
    upTo = std::min(upTo, text_.size());
    // Nothing happens until a whole step has piled up since the last release: a 64 MB text has a
    // step of 4 MB, so a first call at 3 MB returns and one at 5 MB goes on.
    if (upTo < released_ + step) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto base = reinterpret_cast<std::uintptr_t>(text_.data());
    // The start is rounded up and the end down to a page border. With 4096-byte pages, a base of
    // 1000, released_ 0 and upTo 2097152, the range is 4096 to 2097152.
    const std::uintptr_t from = (base + released_ + page - 1) / page * page, to = (base + upTo) / page * page;
    // Only the pages of these bytes: never those they share with the memory before or after them.
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    released_ = upTo;
}

void ReplaceTextFile(const std::filesystem::path& path, const Text& text) {
    files::ReplaceAtomically(path, text::Encode(text, text::Encoding::Utf8, false));
}

std::optional<FileSnapshot::Identity> FileSnapshot::IdentityOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                    static_cast<std::uint64_t>(st.st_size),
                    static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

FileSnapshot::FileSnapshot(std::filesystem::path path, bool byLink) : path_(std::move(path)) {
    // With neither bytes_ nor link_ set, the snapshot means that there was no file.
    if (!files::Exists(path_)) return;
    struct stat own {};
    // A link to a link would keep the link, not the file it names: such a target is copied.
    const bool symbolic = ::lstat(path_.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
    if (byLink && !symbolic) {
        std::error_code ec;
        std::filesystem::path link = files::NewTemporaryBeside(path_, ec);
        // link() refuses a name that exists, so the temporary file is removed and its name used
        // again. A failure here falls through to reading the bytes.
        if (!ec && ::unlink(link.c_str()) == 0 && ::link(path_.c_str(), link.c_str()) == 0) {
            if (const auto identity = IdentityOf(link)) {
                link_ = std::move(link);
                linked_ = *identity;
                return;
            }
            ::unlink(link.c_str());
        }
    }
    bytes_ = files::ReadAll(path_);
}

FileSnapshot::~FileSnapshot() {
    if (!link_.empty()) ::unlink(link_.c_str());
}

bool FileSnapshot::Changed() const {
    const bool there = files::Exists(path_);
    if (!link_.empty()) {
        // Contents are not compared here: a file renamed into place has another inode, and a write
        // in place shows by size or modification time.
        const auto identity = IdentityOf(path_);
        return !there || !identity || !(*identity == linked_);
    }
    if (!bytes_) return there;
    if (!there) return true;
    try {
        return files::ReadAll(path_) != *bytes_;
    } catch (const Error&) {
        // A file that cannot be read counts as changed, so Restore tries to put it back.
        return true;
    }
}

void FileSnapshot::Restore() const {
    if (!Changed()) return;
    if (!link_.empty()) {
        // The identities already differ, so an equal inode and device mean a new size or time. A
        // file that is gone has no identity and is moved back.
        const auto identity = IdentityOf(path_);
        // Written into rather than replaced, the file kept under the second name changed with it.
        if (identity && identity->inode == linked_.inode && identity->device == linked_.device)
            throw Error(err::PathFileAccess, u"ombrisk",
                        text::U(path_.string()) + u": the file was changed in place, its old content is lost");
        std::error_code ec;
        files::MoveIntoPlace(link_, path_, true, ec);
        link_.clear();  // moved into place, or removed by the failed move
        if (ec) throw Error(err::PathFileAccess, u"ombrisk", text::U(path_.string()) + u": " + text::U(ec.message()));
        return;
    }
    if (bytes_) {
        files::ReplaceAtomically(path_, *bytes_);
    } else {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
}

namespace {
// The line end of the text's last line break, and whether text follows it.
void NoteLineEnds(std::u16string_view text, std::u16string& lineEnd, bool& openLine) {
    const std::size_t last = text.find_last_of(u"\r\n");
    // For "a CR LF b" last is 2 and the size 4, so the line is open and the end is CR LF. Without
    // a break last is npos, which also counts as open, and lineEnd keeps its value.
    openLine = !text.empty() && last != text.size() - 1;
    if (last == std::u16string_view::npos) return;
    if (text[last] == u'\r') lineEnd = u"\r";
    else if (last > 0 && text[last - 1] == u'\r') lineEnd = u"\r\n";
    else lineEnd = u"\n";
}

// `text` (whose lines end with CR LF) with the line ends of the target.
Text WithLineEnds(const Text& text, std::u16string_view lineEnd) {
    if (lineEnd == u"\r\n") return text;
    Text out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            out.append(lineEnd);
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}
}  // namespace

PendingTargets::Entry* PendingTargets::Load(const std::filesystem::path& path) {
    if (auto it = entries_.find(path); it != entries_.end()) return &it->second;
    if (!files::Exists(path)) return nullptr;
    Entry e;
    e.bytes = files::ReadAll(path);
    text::Encoding enc = text::Encoding::Utf8;
    // An empty file keeps the defaults: UTF-8, CR LF and no open line.
    if (!e.bytes.empty()) NoteLineEnds(text::DecodeAuto(e.bytes, &enc), e.lineEnd, e.openLine);
    e.encoding = enc;
    // Map nodes do not move, so the pointer stays good while other targets are added; Forget ends
    // it.
    return &entries_.emplace(path, std::move(e)).first->second;
}

void PendingTargets::Append(const std::filesystem::path& path, const Text& text) {
    if (Entry* e = Load(path)) {
        // The appended text begins on a line of its own and keeps to the file's line ends, so a
        // reader splitting the file by them still finds every old line where it was.
        Text own = WithLineEnds(text, e->lineEnd);
        // A file holding "a LF b" that gets "c CR LF" ends as "a LF b LF c LF".
        if (e->openLine) own.insert(0, e->lineEnd);
        std::string added = text::Encode(own, e->encoding, false);
        // The ANSI code page lacks most characters; a '?' in their place would corrupt the log.
        if (e->encoding == text::Encoding::Ansi && text::FromAnsi(added) != own)
            throw Error(err::InvalidProcedureCall, u"ombrisk",
                        text::U(path.string()) +
                            u": the file is in the windows-1252 code page, which lacks characters of the new "
                            u"text; nothing was appended (export into a new file instead)");
        e->bytes += added;
        // Looking at the new part is enough: without a break of its own, lineEnd stays and the
        // line is open.
        if (!own.empty()) NoteLineEnds(own, e->lineEnd, e->openLine);
        e->dirty = true;
        return;
    }
    Entry e;
    e.bytes = text::Encode(text, text::Encoding::Utf8, false);
    // Written before it is remembered: if this throws, no entry stays behind. dirty remains false,
    // so Flush writes the file again only after a later change.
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
    // The encoding must follow the bytes: a later Append to a file that was UTF-16 would otherwise
    // mix two encodings.
    e->encoding = text::Encoding::Utf8;
    e->dirty = true;
}

std::optional<Text> PendingTargets::Content(const std::filesystem::path& path) const {
    // A kept target comes before an entry for the same path, as in Flush, where it is written
    // last.
    if (IsKept(path)) return text::FromUtf8(kept_.at(path)->Bytes());
    auto it = entries_.find(path);
    if (it == entries_.end()) return std::nullopt;
    return text::DecodeAuto(it->second.bytes);
}

namespace {
// `bytes` as StoredUtf8 reads them, kept in their own buffer (a large file is not copied).
std::optional<std::string> StoredUtf8Bytes(std::string bytes) {
    const auto utf8 = StoredUtf8(bytes);
    if (!utf8) return std::nullopt;
    // The size difference is the BOM, 3 bytes or 0. utf8 points into bytes and must not be read
    // after the erase.
    bytes.erase(0, bytes.size() - utf8->size());
    return bytes;
}
}  // namespace

std::optional<std::string> PendingTargets::XmlText(const std::filesystem::path& path) const {
    if (Has(path)) return std::nullopt;
    try {
        if (!files::Exists(path)) return std::nullopt;
        std::string bytes = files::ReadAll(path);
        // A declaration of another encoding has the file read otherwise than its stored text.
        if (!xml::ReadsAsUtf8(bytes)) return std::nullopt;
        auto utf8 = StoredUtf8Bytes(std::move(bytes));
        if (!utf8 || utf8->empty()) return std::nullopt;
        return utf8;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void PendingTargets::KeepParsedXml(const std::filesystem::path& path, std::shared_ptr<xml::Document> document) {
    DropParsedXml();
    if (!document || Has(path)) return;
    parsed_ = std::move(document);
    parsedPath_ = path;
}

std::shared_ptr<xml::Document> PendingTargets::TakeParsedXml(const std::filesystem::path& path) {
    // Has is asked again because the target may have been changed since the document was kept,
    // which would make it outdated.
    if (!parsed_ || path != parsedPath_ || Has(path)) return nullptr;
    std::shared_ptr<xml::Document> taken = std::move(parsed_);
    DropParsedXml();
    return taken;
}

std::vector<std::pair<std::filesystem::path, Error>> PendingTargets::Flush() {
    std::vector<std::pair<std::filesystem::path, Error>> failed;
    for (auto& [path, e] : entries_) {
        if (!e.dirty) continue;
        try {
            files::ReplaceAtomically(path, e.bytes);
            e.dirty = false;
        } catch (const Error& error) {
            // A failed target stays dirty, so the next Flush tries it again, and the others are
            // still written.
            failed.emplace_back(path, error);
        }
    }
    for (auto& [path, k] : kept_) {
        // Asking Kept() for a slot already creates it, so one that nobody filled is skipped.
        if (!k) continue;
        try {
            files::ReplaceAtomically(path, [&](const std::function<void(std::string_view)>& write) { k->Write(write); });
        } catch (const Error& error) {
            failed.emplace_back(path, error);
        }
    }
    // Slots are emptied after a failed write too; failed names those targets.
    kept_.clear();
    return failed;
}

Text HostFileOperation::LoadFile(const Text& path) {
    const auto file = files::PathOf(path);
    if (pending_)
        if (auto pending = pending_->Content(file)) return *pending;
    return ReadTextFile(file);
}

std::shared_ptr<KeptTarget>& HostFileOperation::Kept(const Text& path) {
    if (pending_) return pending_->Kept(files::PathOf(path));
    // Each call empties the one slot, so what an earlier caller put there is gone.
    unkept_.reset();
    return unkept_;
}

std::optional<std::string> HostFileOperation::LoadUtf8(const Text& path) {
    const auto file = files::PathOf(path);
    if (pending_ && pending_->Has(file)) return std::nullopt;
    return StoredUtf8Bytes(files::ReadAll(file));
}

std::shared_ptr<xml::Document> HostFileOperation::TakeParsedXml(const Text& path) {
    return pending_ ? pending_->TakeParsedXml(files::PathOf(path)) : nullptr;
}

void CliSaveDialog::ShowSave(std::int32_t flags, const Text& title) {
    (void)flags;
    title_ = title;
    // File() is empty until this runs; the flags play no part in the answer.
    file_ = answer_;
}

}  // namespace ombrisk::host
