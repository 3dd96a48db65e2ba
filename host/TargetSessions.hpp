// What a target already holds, so converting the same logs again adds nothing and a conversation
// that grew adds only its new entries.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "LogModel.hpp"

namespace ombrisk::host {

// The log's owner: the user named as primary (by e-mail, else by the one participant whose
// nickname contains the primary nickname) becomes participant 1 of each session, so all sessions
// with one partner are named after the partner. Nothing moves when no primary user is known.
void PutOwnerFirst(Collection<SessionPtr>& sessions, const Text& primaryEmail, const Text& primaryNick);

// Which entries an exporter's format keeps, found by exporting a small session and reading it back.
struct FormatKeeps {
    bool messages = false;
    std::set<std::int32_t> eventTypes;
    bool emptySessions = false;  // a session without entries reads back as a session
    bool writesItself = false;   // the exporter writes its file and hands the host nothing
    bool keepsTargets = false;   // the exporter keeps its target with the host, which writes it at the end
    bool Keeps(LogEvent& e) const { return e.IsMessage() ? messages : eventTypes.count(e.EventType()) != 0; }
};

// Nothing when the probe fails (then every session is written as before).
std::optional<FormatKeeps> ProbeFormat(LogExporter& exporter, LogParser& reader);

// Reads one file with `reader` into `container`; fails with the reader's Error.
void ReadWith(LogParser& reader, const std::filesystem::path& file, const std::shared_ptr<Container>& container);

class TargetSessions {
public:
    TargetSessions();
    TargetSessions(TargetSessions&&) noexcept;
    TargetSessions& operator=(TargetSessions&&) noexcept;
    ~TargetSessions();

    // The sessions of `target` as `reader` reads them (none when there is no file yet). A target the
    // reader fails on, even in part, holds nothing as far as Compare is concerned. `xmlText`, when
    // given, is the target's text for a reader that hands back the document it parses
    // (XmlDocumentParser; see PendingTargets::XmlText): such a reader reads it instead of the file,
    // and its document is left in `parsed`.
    static TargetSessions Read(LogParser& reader, const std::filesystem::path& target, const FormatKeeps& keeps,
                               const Text& primaryEmail, const Text& primaryNick,
                               std::optional<std::string> xmlText = std::nullopt,
                               std::shared_ptr<xml::Document>* parsed = nullptr);

    struct Verdict {
        enum Kind { New, Present, Grown } kind = New;
        std::vector<EventPtr> missing;  // Grown: the entries the target lacks, in order
    };
    Verdict Compare(Session& session) const;
    // `written` (the entries of `session` that were exported) is now in the target too, as far as
    // the format keeps them.
    void Record(Session& session, const std::vector<EventPtr>& written);

    struct Person {
        Text address, nick;  // folded; the address only when it is a real one (with "@")
    };
    // An entry as the formats keep it alike (see KeyOf).
    struct Key {
        std::uint64_t high = 0, low = 0;
        auto operator<=>(const Key&) const = default;
    };

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // A target's sessions are many: their keys are kept in one run and their indexes as chains
    // through them, not as a few allocations each.
    struct Held {
        std::int64_t start = 0;  // second of the session's start
        std::vector<Person> others;
        std::size_t keysAt = 0, keysEnd = 0;  // its keys, sorted, in keys_
        // The session added before it with the same first key (when empty: the same start), and
        // with the same first second; kNone when there is none.
        std::size_t sameFirst = kNone, sameSecond = kNone;
    };
    bool Holds(const Held& h, const Key& k) const {
        return std::binary_search(keys_.begin() + static_cast<std::ptrdiff_t>(h.keysAt),
                                  keys_.begin() + static_cast<std::ptrdiff_t>(h.keysEnd), k);
    }
    struct KeyHash {
        std::size_t operator()(const Key& k) const { return static_cast<std::size_t>(k.high ^ (k.low << 1)); }
    };
    // What the comparisons need of a session's entries: their keys, sorted, each once, and the first
    // entry's key and second (none when it has no entries).
    struct Digest {
        std::vector<Key> keys;
        std::optional<Key> firstKey;
        std::int64_t firstSecond = 0;
    };
    // `keys`, when known, are those of `entries`.
    static Digest DigestOf(const std::vector<EventPtr>& entries, const std::vector<Key>* keys);
    // The digest of entries whose keys are `keys` in order, the first entry in `firstSecond`.
    static Digest Digested(std::vector<Key> keys, std::int64_t firstSecond);
    void Add(Session& session, const std::vector<EventPtr>& entries, const std::vector<Key>* keys);
    void Add(std::int64_t start, std::vector<Person> others, Digest digest);
    // The sessions of the target that hold part of `session`: their first entry is one of its
    // entries, or they start in the same second with the same people besides the owner.
    std::vector<std::size_t> Related(Session& session, const std::vector<Key>& keys,
                                     std::int64_t firstSecond) const;

    FormatKeeps keeps_;
    bool exists_ = false;
    bool unread_ = false;
    std::vector<Held> sessions_;
    std::vector<Key> keys_;
    // The last session added with that first key, first second, or (an empty one) start.
    std::unordered_map<Key, std::size_t, KeyHash> byFirstKey_;
    std::unordered_map<std::int64_t, std::size_t> byFirstSecond_;
    std::unordered_map<std::int64_t, std::size_t> emptyByStart_;
    // The session last compared, its entries the format keeps and their keys, for its Record.
    struct Compared {
        const Session* session = nullptr;
        std::vector<EventPtr> held;
        std::vector<Key> keys;
    };
    mutable Compared compared_;
    class Digester;
    // The model a read leaves behind, freed on a thread of its own while the run goes on; joined
    // when this is destroyed or replaced.
    class Disposal;
    std::unique_ptr<Disposal> disposal_;
};

}  // namespace ombrisk::host
