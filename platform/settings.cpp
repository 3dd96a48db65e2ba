// The per-user settings store as an INI file: [section] lines and key=value lines in UTF-8.
// Names compare without regard to case, as the registry does. Backslashes, line breaks and other
// control characters are escaped, so any text round-trips.
#include "platform/settings.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/files.hpp"
#include "platform/number.hpp"
#include "platform/text.hpp"

namespace ombrisk::settings {

namespace {

// Guards `gDir` and also the whole read-change-write in SaveSetting. It is not recursive, so
// ConfigFile, which takes it, must not be called while it is held.
std::mutex gMutex;
std::filesystem::path gDir;

struct Entry {
    Text key, value;
};
struct Section {
    Text name;
    std::vector<Entry> entries;
};
using Store = std::vector<Section>;

// `special` lists characters escaped besides backslash and controls ('=' in keys, ']' in names).
std::string Escape(const Text& t, std::u16string_view special) {
    Text out;
    for (char16_t c : t) {
        if (c == u'\\') {
            out += u"\\\\";
        } else if (c == u'\n') {
            out += u"\\n";
        } else if (c == u'\r') {
            out += u"\\r";
        } else if (c == u'\t') {
            out += u"\\t";
        } else if (c < 0x20 || c == 0x7F || special.find(c) != std::u16string_view::npos) {
            char buf[8];
            // Two hex digits suffice, as controls and the special characters are all below 0x80:
            // '=' in a key becomes "\x3D".
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(c));
            out += text::U(buf);
        } else {
            out += c;
        }
    }
    // Leading and trailing spaces stay visible to the reader through an escape.
    if (!out.empty() && out.front() == u' ') out.replace(0, 1, u"\\x20");
    // Parse trims spaces at both ends, so unescaped outer ones would be lost. Escaping the
    // outermost one protects those inside it. A text of one space is already "\x20" here, ends in
    // '0' and is not replaced twice.
    if (!out.empty() && out.back() == u' ') out.replace(out.size() - 1, 1, u"\\x20");
    return text::ToUtf8(out);
}


Text Unescape(std::u16string_view s) {
    Text out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (s[i] != u'\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        char16_t n = s[++i];
        switch (n) {
            case u'\\': out += u'\\'; break;
            case u'n': out += u'\n'; break;
            case u'r': out += u'\r'; break;
            case u't': out += u'\t'; break;
            case u'x':
                // Both digits must be present and valid, as in "\x3D" for '='. Otherwise the case
                // falls through and the characters are kept literally.
                if (i + 2 < s.size() && number::HexDigit(s[i + 1]) >= 0 && number::HexDigit(s[i + 2]) >= 0) {
                    out += static_cast<char16_t>(number::HexDigit(s[i + 1]) * 16 + number::HexDigit(s[i + 2]));
                    i += 2;
                    break;
                }
                [[fallthrough]];
            // An unknown escape keeps its backslash, so a hand-written "\q" reads as those two
            // characters.
            default:
                out += u'\\';
                out += n;
        }
    }
    return out;
}

Store Parse(const std::string& bytes) {
    Store store;
    Text all = text::FromUtf8(bytes);
    std::size_t pos = 0;
    // `<=` lets a last line without a line break through; after it `pos` is one past the size and
    // the loop ends.
    while (pos <= all.size()) {
        std::size_t end = all.find(u'\n', pos);
        if (end == Text::npos) end = all.size();
        std::u16string_view line(all.data() + pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
        while (!line.empty() && line.front() == u' ') line.remove_prefix(1);
        while (!line.empty() && line.back() == u' ') line.remove_suffix(1);
        // Comments and ignored lines do not enter the Store, so the next save writes the file
        // without them.
        if (line.empty() || line[0] == u';' || line[0] == u'#') continue;
        if (line.front() == u'[' && line.back() == u']') {
            // A repeated section name adds a second section; Find returns the first of them.
            store.push_back({Unescape(line.substr(1, line.size() - 2)), {}});
            continue;
        }
        // The first '=' separates key from value. Serialize escapes '=' in keys, while values may
        // contain it as it is.
        std::size_t eq = line.find(u'=');
        if (eq == std::u16string_view::npos || store.empty()) continue;  // not ours: ignored
        std::u16string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        while (!key.empty() && key.back() == u' ') key.remove_suffix(1);
        while (!value.empty() && value.front() == u' ') value.remove_prefix(1);
        store.back().entries.push_back({Unescape(key), Unescape(value)});
    }
    return store;
}

std::string Serialize(const Store& store) {
    std::string out;
    for (const auto& sec : store) {
        if (!out.empty()) out += "\n";
        out += "[" + Escape(sec.name, u"]") + "]\n";
        // Besides '=', a key escapes '[', ';' and '#', because at the start of a line Parse would
        // take them for a header or a comment.
        for (const auto& e : sec.entries) out += Escape(e.key, u"=[;#") + "=" + Escape(e.value, u"") + "\n";
    }
    return out;
}

Store Load(const std::filesystem::path& file) {
    struct stat st {};
    // Only a missing file counts as an empty store. If another failure, such as a denied
    // permission, did so too, SaveSetting would replace all stored settings with its single entry.
    if (::stat(file.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return Store();
    return Parse(files::ReadAll(file));
}

// The pointer leads into `store` and is valid until a section is added.
Section* Find(Store& store, const Text& name) {
    for (auto& s : store)
        if (text::EqualsNoCase(s.name, name)) return &s;
    return nullptr;
}

// Creates the missing folders of `dir` with mode 0700.
void MakeFolders(const std::filesystem::path& dir, const std::filesystem::path& file) {
    if (dir.empty()) return;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return;
    // Parents come first, as mkdir creates one level at a time. The root is its own parent, so it
    // is turned into an empty path, which ends the recursion. `file` is carried along for the
    // error text.
    MakeFolders(dir.parent_path() == dir ? std::filesystem::path() : dir.parent_path(), file);
    // EEXIST is no failure: another process may have created the folder since the stat above.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw Error(err::PathFileAccess, u"ombrisk",
                    u"Path/File access error: " + text::U(file.string()) + u" (cannot create folder " +
                        text::U(dir.string()) + u": " + text::U(std::strerror(errno)) + u")");
}

}  // namespace

// An empty path withdraws the override, and ConfigFile goes back to the environment.
void SetConfigDir(const std::filesystem::path& dir) {
    std::lock_guard<std::mutex> lock(gMutex);
    gDir = dir;
}

std::filesystem::path ConfigFile(const Text& app) {
    std::filesystem::path dir;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        dir = gDir;
    }
    // A folder set by SetConfigDir wins, then OMBRISK_CONFIG_DIR; both are used as they are, so
    // all apps share one file there. Below the XDG or home folder each app gets a folder of its
    // own.
    if (dir.empty()) {
        if (const char* v = std::getenv("OMBRISK_CONFIG_DIR"); v && *v) {
            dir = v;
        } else {
            std::filesystem::path base;
            // A relative XDG_CONFIG_HOME is ignored, since it would change meaning with the
            // working directory.
            if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && x[0] == '/') {
                base = x;
            } else {
                const char* home = std::getenv("HOME");
                base = std::filesystem::path(home && *home ? home : ".") / ".config";
            }
            dir = base / files::PathOf(app);
        }
    }
    return dir / "settings.ini";
}

Text GetSetting(const Text& app, const Text& section, const Text& key, const Text& defaultValue) {
    // The file is read anew on every call, so changes made by other processes are seen.
    Store store = Load(ConfigFile(app));
    if (Section* s = Find(store, section))
        for (const auto& e : s->entries)
            if (text::EqualsNoCase(e.key, key)) return e.value;
    return defaultValue;
}

void SaveSetting(const Text& app, const Text& section, const Text& key, const Text& value) {
    // Has to come before the lock: ConfigFile locks the same mutex and would deadlock.
    std::filesystem::path file = ConfigFile(app);
    std::lock_guard<std::mutex> lock(gMutex);
    Store store = Load(file);
    Section* s = Find(store, section);
    if (!s) {
        store.push_back({section, {}});
        // Taken after push_back, which may have moved the sections.
        s = &store.back();
    }
    bool found = false;
    for (auto& e : s->entries) {
        if (text::EqualsNoCase(e.key, key)) {
            // The same value in a private file: nothing to write (readers store the values their
            // forms show on every run, and each durable write costs two syncs).
            std::error_code ec;
            const auto perms = std::filesystem::status(file, ec).permissions();
            using P = std::filesystem::perms;
            // An unchanged value is still written when group or others have any access to the
            // file, so that the write below can bring it back to owner-only permissions.
            if (e.value == value && !ec && (perms & (P::group_all | P::others_all)) == P::none) return;
            // The key keeps the spelling it already has in the file, even if the caller's differs
            // in case.
            e.value = value;
            found = true;
            break;
        }
    }
    if (!found) s->entries.push_back({key, value});
    MakeFolders(file.parent_path(), file);
    // The whole file is written again from the store, not just the changed line.
    files::ReplaceAtomically(file, Serialize(store), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

std::vector<std::pair<Text, Text>> GetAllSettings(const Text& app, const Text& section) {
    Store store = Load(ConfigFile(app));
    std::vector<std::pair<Text, Text>> out;
    // Entries come in file order. A missing file or section gives an empty list.
    if (Section* s = Find(store, section))
        for (const auto& e : s->entries) out.emplace_back(e.key, e.value);
    return out;
}

}  // namespace ombrisk::settings
