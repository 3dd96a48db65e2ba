#include "HeldTargets.hpp"

namespace ombrisk::host {

namespace {
// Each lock costs an open file; past this many the pending targets are written and let go.
constexpr std::size_t kMaxHeld = 256;
}  // namespace

void HeldTargets::LetAllGo() {
    if (locks_.empty()) return;
    std::vector<std::filesystem::path> held;
    for (const auto& entry : locks_) held.push_back(entry.first);
    writeAndForget_(held);
    locks_.clear();
}

void HeldTargets::Hold(const std::filesystem::path& target) {
    if (Holds(target)) return;
    if (locks_.size() >= kMaxHeld) LetAllGo();
    auto lock = files::TargetLock::TryAcquire(target);
    if (!lock) {
        LetAllGo();
        lock.emplace(target);
    }
    locks_.emplace(target, std::move(*lock));
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    if (cleaned_.insert(folder).second) files::RemoveStaleTemporaries(folder);
}

}  // namespace ombrisk::host
