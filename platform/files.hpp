// File system services; every write goes through a temporary file so a failure never destroys a file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "contract/types.hpp"

namespace ombrisk::files {

std::filesystem::path PathOf(const Text& path);
bool Exists(const std::filesystem::path& path);  // a regular file is there

// The whole file's bytes. Fails with Error(err::FileNotFound / err::PermissionDenied /
// err::PathFileAccess) whose description names the file and the reason.
std::string ReadAll(const std::filesystem::path& path);
// Whether ReadAll could open the file: fails with the error ReadAll would, reads nothing.
void CheckReadable(const std::filesystem::path& path);

// Replaces (or creates) the file with `bytes`: temporary file in the same folder, fsync, rename.
// Keeps the mode of an existing file. Fails with an Error naming the file; the old file stays.
void ReplaceAtomically(const std::filesystem::path& path, std::string_view bytes);
// As above, but the file ends up with exactly `mode` (for private files such as the settings store).
void ReplaceAtomically(const std::filesystem::path& path, std::string_view bytes, std::filesystem::perms mode);
// As the first, with the bytes handed to `write` piece by piece, so that a large file is never held
// whole in memory. What `produce` throws is passed on; the old file then stays.
using Pieces = std::function<void(const std::function<void(std::string_view)>& write)>;
void ReplaceAtomically(const std::filesystem::path& path, const Pieces& produce);

// The two halves of ReplaceAtomically, for a writer that fills the temporary file itself (the database
// engine builds a new database there). A new, empty file beside `target` under a temporary name;
// `ec` tells why none could be made.
std::filesystem::path NewTemporaryBeside(const std::filesystem::path& target, std::error_code& ec);
// Renames the finished `temp` to `target` and makes the rename durable; `temp` is gone afterwards
// either way. With `replace` false an existing target is never replaced (ec = file_exists).
void MoveIntoPlace(const std::filesystem::path& temp, const std::filesystem::path& target, bool replace,
                   std::error_code& ec);

// The name ReplaceAtomically gives its temporary files, ".NAME.tmp-PID-…": never a log of anyone's.
bool IsTemporaryName(const std::string& fileName);
// Removes the temporary files of ours in `folder` whose process is gone (a run that was killed);
// those of running processes stay. Returns how many were removed; failures are passed over.
int RemoveStaleTemporaries(const std::filesystem::path& folder);

// An exclusive advisory lock on ".NAME.lock" beside a target, held from the first read of the
// target to its last write, so two runs that change one file take turns instead of one undoing the
// other. The lock file goes away with the lock.
class TargetLock {
public:
    // Waits until the lock is ours. Fails with an Error naming the target when no lock file can be made.
    explicit TargetLock(const std::filesystem::path& target);
    // The lock when nobody holds it, else nothing (and no waiting).
    static std::optional<TargetLock> TryAcquire(const std::filesystem::path& target);
    ~TargetLock();
    TargetLock(TargetLock&& other) noexcept;
    TargetLock& operator=(TargetLock&& other) noexcept;
    TargetLock(const TargetLock&) = delete;
    TargetLock& operator=(const TargetLock&) = delete;

    const std::filesystem::path& LockFile() const { return lockFile_; }

private:
    TargetLock() = default;
    bool Acquire(const std::filesystem::path& target, bool wait);
    void Release() noexcept;
    std::filesystem::path lockFile_;
    int fd_ = -1;
};

}  // namespace ombrisk::files
