/*
 * Turns a name supplied by an exporter into a path below a chosen folder. The name is split and
 * cleaned as text first; TargetPath then resolves the joined path on disk, because a link can lead
 * elsewhere even when the text looks harmless.
 */
#include "TargetName.hpp"

#include <vector>

#include "platform/text.hpp"

namespace ombrisk::host {

namespace {
Text SafeComponent(std::u16string_view part) {
    Text out;
    out.reserve(part.size());
    for (char16_t c : part) out += (c < 0x20 || c == 0x7F || c == u'/' || c == 0) ? u'_' : c;
    return out;
}

std::vector<Text> Components(const Text& name) {
    std::vector<Text> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = name.find(u'\\', start);
        const std::u16string_view part = std::u16string_view(name).substr(start, end == Text::npos ? Text::npos : end - start);
        // For example, "a\..\b/c" yields "a" and "b_c": the ".." is dropped, not applied.
        if (!part.empty() && part != u"." && part != u"..") parts.push_back(SafeComponent(part));
        if (end == Text::npos) break;
        start = end + 1;
    }
    return parts;
}

// Compares whole components, so "/out2/x" is not taken to be inside "/out" as a plain string
// prefix would suggest.
bool IsInside(const std::filesystem::path& child, const std::filesystem::path& parent) {
    auto c = child.begin();
    for (auto p = parent.begin(); p != parent.end(); ++p, ++c) {
        if (p->empty()) continue;  // a trailing separator
        if (c == child.end() || *c != *p) return false;
    }
    return true;
}
}  // namespace

std::filesystem::path SafeRelativeName(const Text& retrivedName) {
    std::filesystem::path out;
    for (const Text& part : Components(retrivedName)) out /= text::S(part);
    if (out.empty()) out = "unnamed";
    return out;
}

std::filesystem::path TargetPath(const std::filesystem::path& folder, const Text& retrivedName,
                                 const Text& extension) {
    std::filesystem::path rel = SafeRelativeName(retrivedName);
    const Text ext = SafeComponent(extension);
    // Appended rather than replaced, so a dot in the name survives: "a.b" with "txt" becomes
    // "a.b.txt".
    if (!ext.empty()) rel += "." + text::S(ext);
    std::filesystem::path target = folder / rel;
    std::error_code ec;
    // The weak form resolves links in the part that exists and accepts a target not yet written.
    const auto base = std::filesystem::weakly_canonical(folder, ec);
    const auto resolved = std::filesystem::weakly_canonical(target, ec);
    if (!ec && !IsInside(resolved, base))
        throw Error(err::PathFileAccess, u"ombrisk",
                    u"Path/File access error: " + text::U(target.string()) + u" leads outside " +
                        text::U(folder.string()));
    return target;
}

}  // namespace ombrisk::host
