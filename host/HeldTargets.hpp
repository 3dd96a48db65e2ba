// The locks one conversion holds on its targets.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "platform/files.hpp"

namespace ombrisk::host {

// A target's lock is taken before the target is first read and kept until its last write. A run
// never waits for a lock while it holds others: it first writes what it has pending and lets all of
// them go, so two runs that need the same targets in different orders cannot wait on each other.
class HeldTargets {
public:
    // `writeAndForget` writes every pending change and forgets what was read (others may change the
    // files while we wait); it is called before every wait and before the held locks are let go.
    using WriteAndForget = std::function<void(const std::vector<std::filesystem::path>& held)>;
    explicit HeldTargets(WriteAndForget writeAndForget) : writeAndForget_(std::move(writeAndForget)) {}

    // Holds the lock of `target`; on the first one in a folder, temporary files of killed runs there
    // are removed. Fails with the Error of TargetLock.
    void Hold(const std::filesystem::path& target);
    bool Holds(const std::filesystem::path& target) const { return locks_.count(target) != 0; }
    void Release(const std::filesystem::path& target) { locks_.erase(target); }
    // Writes what is pending and lets every lock go.
    void Finish() { LetAllGo(); }

private:
    void LetAllGo();
    WriteAndForget writeAndForget_;
    std::map<std::filesystem::path, files::TargetLock> locks_;
    std::set<std::filesystem::path> cleaned_;
};

}  // namespace ombrisk::host
