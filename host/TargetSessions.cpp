#include "TargetSessions.hpp"

#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "HostFileOperation.hpp"
#include "platform/diagnostics.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/text.hpp"

namespace ombrisk::host {

namespace {

bool IsAddress(const Text& email) { return email.find(u'@') != Text::npos; }

std::int64_t Second(Date d) { return std::isfinite(d) ? std::llround(d * 86400.0) : 0; }

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0xA0; }

// Formats break, wrap and pad lines differently: only the words are compared, each run of blanks
// as one space, and none at either end.
std::string Words(const Text& text) {
    std::u16string out;
    bool space = false;
    for (char16_t c : text) {
        if (IsBlank(c)) {
            space = !out.empty();
            continue;
        }
        if (space) out += u' ';
        space = false;
        out += c;
    }
    return text::S(out);
}

using Key = TargetSessions::Key;

#ifdef __SSE2__
// Two bits for each of the eight units in `v` that IsBlank holds blank.
int BlankBits(__m128i v) {
    const __m128i blank = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(' ')), _mm_cmpeq_epi16(v, _mm_set1_epi16('\t'))),
                     _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('\r')), _mm_cmpeq_epi16(v, _mm_set1_epi16('\n')))),
        _mm_cmpeq_epi16(v, _mm_set1_epi16(static_cast<short>(0xA0))));
    return _mm_movemask_epi8(blank);
}
#endif

// Where the run of non-blank units from `at` ends.
std::size_t WordEnd(const char16_t* text, std::size_t at, std::size_t size) {
#ifdef __SSE2__
    for (; at + 8 <= size; at += 8)
        if (const int mask = BlankBits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at))))
            return at + static_cast<std::size_t>(__builtin_ctz(mask)) / 2;
#endif
    while (at < size && !IsBlank(text[at])) ++at;
    return at;
}

// The same entry in every format: its second and its words. Not its sender: formats keep people
// differently (display names only, cut nicknames, stand-in addresses), so a sender read back is not
// always the one written, while two people writing the same words in the same second do not occur.
// Nor its kind: some formats read events back as messages.
// Kept as a 128-bit digest of both, made without a copy of the text: a target's million entries
// cost 16 bytes each instead of a string each; two different entries agreeing in all 128 bits do not
// occur in logs. Keys live for one run only, so the digest is free to change between versions.
// Takes the entry's second and text (`size` units at `units`).
Key KeyOf(std::int64_t second, const char16_t* units, std::size_t size) {
    std::uint64_t a = 0xcbf29ce484222325ULL, b = 0x9e3779b97f4a7c15ULL;
    // Eight units a step, in two lanes that each take both halves: a multiply, a rotation and an
    // addition, so that the lanes' chains stay short.
    auto step = [&](std::uint64_t lo, std::uint64_t hi) {
        a = std::rotl(a ^ lo, 27) * 0x9fb21c651e98df25ULL + hi;
        b = std::rotl(b ^ hi, 31) * 0xc4ceb9fe1a85ec53ULL + lo;
    };
    // A word: its length, then its units eight to a step, the last step filled with zeros (the
    // length tells where words end, so different words never feed the same steps).
    auto word = [&](const char16_t* units, std::size_t length) {
        a += length * 0x2545f4914f6cdd1dULL;
        std::size_t at = 0;
        for (; at + 8 <= length; at += 8) {
            std::uint64_t half[2];
            std::memcpy(half, units + at, sizeof half);
            step(half[0], half[1]);
        }
        if (at < length) {
            char16_t rest[8] = {};
            for (std::size_t i = at; i < length; ++i) rest[i - at] = units[i];
            std::uint64_t half[2];
            std::memcpy(half, rest, sizeof half);
            step(half[0], half[1]);
        }
    };
    auto mix = [](std::uint64_t x) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ULL;
        return x ^ (x >> 33);
    };
    step(static_cast<std::uint64_t>(second), 0);
    std::uint64_t words = 0;
    for (std::size_t at = 0;;) {
        while (at < size && IsBlank(units[at])) ++at;
        if (at == size) break;
        ++words;
#ifdef __SSE2__
        // Most words end within the eight units from their start: one load finds the end and holds
        // the step, its units past the end set to zero (the same step as `word` makes of it).
        if (at + 8 <= size) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + at));
            if (const int mask = BlankBits(v)) {
                const int length = __builtin_ctz(mask) / 2;
                const __m128i keep = _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<short>(length)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
                const __m128i kept = _mm_and_si128(v, keep);
                a += static_cast<std::uint64_t>(length) * 0x2545f4914f6cdd1dULL;
                step(static_cast<std::uint64_t>(_mm_cvtsi128_si64(kept)),
                     static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(kept, kept))));
                at += static_cast<std::size_t>(length);
                continue;
            }
        }
#endif
        const std::size_t end = WordEnd(units, at, size);
        word(units + at, end - at);
        at = end;
    }
    a += words;
    return {mix(a ^ words), mix(b + (a >> 7))};
}

std::int64_t SecondOf(LogEvent& e) { return Second(e.IsMessage() ? e.MessageDate() : e.EventDate()); }

Key KeyOf(LogEvent& e) {
    const Text& text = e.Text();
    return KeyOf(SecondOf(e), text.data(), text.size());
}

using Person = TargetSessions::Person;

std::vector<Person> Others(Session& s) {
    std::vector<Person> out;
    auto& parts = s.Participants();
    for (std::int32_t i = 2; i <= parts.Count(); ++i) {
        const UserPtr& u = parts.Item(i);
        if (!u) continue;
        const Text email = u->Email();
        out.push_back({IsAddress(email) ? text::Fold(email) : Text(), text::Fold(u->NickName())});
    }
    return out;
}

// Two people are the same when their real addresses agree, or, where one has none, their nicknames.
bool SamePerson(const Person& a, const Person& b) {
    if (!a.address.empty() && !b.address.empty()) return a.address == b.address;
    return a.nick == b.nick;
}

bool SameOthers(const std::vector<Person>& a, const std::vector<Person>& b) {
    if (a.size() != b.size()) return false;
    for (const auto& p : a) {
        bool found = false;
        for (const auto& q : b) found = found || SamePerson(p, q);
        if (!found) return false;
    }
    return true;
}

// Sends what a reader reports elsewhere while it runs.
class DiagnosticsTo {
public:
    explicit DiagnosticsTo(diag::Sink sink) : old_(diag::SetSink(std::move(sink))) {}
    ~DiagnosticsTo() { diag::SetSink(std::move(old_)); }

private:
    diag::Sink old_;
};

std::filesystem::path ProbeFolder() {
    static std::atomic<int> counter{0};
    return std::filesystem::temp_directory_path() /
           ("ombrisk-probe-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
}

// Exports `session` to `file` as a conversion would and reads it back; the sessions read.
Collection<SessionPtr> RoundTrip(LogExporter& exporter, LogParser& reader, const SessionPtr& session,
                                 const std::filesystem::path& file, FormatKeeps& keeps) {
    PendingTargets pending;
    const Text result =
        exporter.ExportLog(session, text::U(file.string()), std::make_shared<HostFileOperation>(&pending));
    if (pending.IsKept(file)) {
        keeps.keepsTargets = true;
        for (const auto& failed : pending.Flush()) throw failed.second;
    } else if (result.empty() && files::Exists(file)) {
        keeps.writesItself = true;
    } else {
        ReplaceTextFile(file, result);
    }
    auto back = NewContainer();
    ReadWith(reader, file, back);
    return back->Sessions();
}

}  // namespace

void PutOwnerFirst(Collection<SessionPtr>& sessions, const Text& primaryEmail, const Text& primaryNick) {
    if (primaryEmail.empty() && primaryNick.empty()) return;
    for (const auto& session : sessions) {
        if (!session) continue;
        auto& parts = session->Participants();
        std::int32_t owner = 0, byNick = 0, nickMatches = 0;
        for (std::int32_t i = 1; i <= parts.Count() && !owner; ++i) {
            const UserPtr& u = parts.Item(i);
            if (!u) continue;
            if (!primaryEmail.empty() && text::EqualsNoCase(u->Email(), primaryEmail)) owner = i;
            if (!primaryNick.empty() && text::ContainsNoCase(u->NickName(), primaryNick)) {
                byNick = i;
                ++nickMatches;
            }
        }
        if (!owner && nickMatches == 1) owner = byNick;
        if (owner <= 1) continue;
        std::vector<UserPtr> order = parts.items();
        std::rotate(order.begin(), order.begin() + (owner - 1), order.begin() + owner);
        parts.Clear();
        for (auto& u : order) parts.Add(std::move(u));
    }
}

namespace {

void ReadInto(LogParser& reader, const std::filesystem::path& file, const std::shared_ptr<LogClass>& log) {
    if (reader.ParserHandleIO()) {
        reader.ParseDocument(LogPath{text::U(file.string())}, log);
        return;
    }
    const std::string bytes = files::ReadAll(file);
    if (reader.ParserDeliverString())
        reader.ParseDocument(text::DecodeAuto(bytes), log);
    else
        reader.ParseDocument(Bytes(bytes.begin(), bytes.end()), log);
}

// A log whose sessions, once the reader has let go of them, are handed to `settled` and dropped from
// the container: a large target is then never held whole as a model. A session is settled only when
// nothing but the container holds it or any of its entries, so nothing can change it any more; the
// two latest stay, as a reader may still hold the one it is filling when it begins the next.
class SettlingLog final : public LogClass {
public:
    using Settled = std::function<void(const SessionPtr&)>;
    SettlingLog(std::shared_ptr<Container> container, std::shared_ptr<LogClass> inner, Settled settled)
        : container_(std::move(container)), inner_(std::move(inner)), settled_(std::move(settled)) {}

    SessionPtr AddSession(const Variant& date, const std::vector<ParticipantPair>& participants) override {
        SessionPtr s = inner_->AddSession(date, participants);
        Settle();
        return s;
    }
    SessionPtr AddSession(const Variant& date, const ombrisk::Users& participants) override {
        SessionPtr s = inner_->AddSession(date, participants);
        Settle();
        return s;
    }
    UserPtr AddUser(const NickNameList& nicknames, const Text& email) override { return inner_->AddUser(nicknames, email); }
    Text LogName() const override { return inner_->LogName(); }
    void SetLogName(const Text& name) override { inner_->SetLogName(name); }
    bool LogIgnore() const override { return inner_->LogIgnore(); }
    void SetLogIgnore(bool ignore) override { inner_->SetLogIgnore(ignore); }
    std::shared_ptr<LogContainer> Parent() const override { return inner_->Parent(); }

private:
    static bool Unheld(const SessionPtr& s) {
        if (s.use_count() != 1) return false;
        for (const auto& e : s->Events())
            if (e && e.use_count() != 1) return false;
        return true;
    }
    void Settle() {
        auto& sessions = container_->Sessions();
        for (; next_ + 2 < sessions.Count(); ++next_) {
            const SessionPtr& s = sessions.Item(next_ + 1);
            done_.push_back(s && Unheld(s));
            if (!done_.back()) continue;  // read with the rest at the end
            settled_(s);
            // Its entries go; the session itself stays, so that no later one takes its address (a
            // reader may tell sessions apart by it).
            s->Events().Clear();
        }
    }

public:
    // Whether the session at `index0` of the container was handed to `settled`.
    bool Done(std::size_t index0) const { return index0 < done_.size() && done_[index0]; }

private:
    std::shared_ptr<Container> container_;
    std::shared_ptr<LogClass> inner_;
    Settled settled_;
    std::int32_t next_ = 0;  // sessions before it (0-based) were looked at
    std::vector<bool> done_;
};

}  // namespace

void ReadWith(LogParser& reader, const std::filesystem::path& file, const std::shared_ptr<Container>& container) {
    ReadInto(reader, file, container->NewLog(text::U(file.string())));
}

std::optional<FormatKeeps> ProbeFormat(LogExporter& exporter, LogParser& reader) {
    const std::filesystem::path folder = ProbeFolder();
    std::error_code ec;
    FormatKeeps keeps;
    try {
        DiagnosticsTo silent([](const diag::Diagnostic&) {});
        std::filesystem::create_directories(folder);
        auto scratch = NewContainer();
        auto log = scratch->NewLog(u"probe");
        const Date start = 36526.5;  // 1 January 2000, noon
        const std::vector<ParticipantPair> people = {{u"Probe Owner", u"owner@probe.invalid"},
                                                     {u"Probe Partner", u"partner@probe.invalid"}};
        auto full = log->AddSession(Variant(Variant::DateValue{start}), people);
        const UserPtr owner = full->Participants().Item(1), partner = full->Participants().Item(2);
        full->AddMessage(start, owner, Users{partner}, u"probe message");
        for (std::int32_t type = 0; type <= 4; ++type)
            full->AddEvent(start + (type + 1) / 86400.0, u"probe event " + text::U(std::to_string(type)), type, partner);
        auto empty = log->AddSession(Variant(Variant::DateValue{start + 1}), people);

        for (const auto& s : RoundTrip(exporter, reader, full, folder / ("full." + text::S(exporter.FileExtension())),
                                       keeps))
            for (const auto& e : s->Events()) {
                const std::string words = Words(e->Text());
                if (words == "probe message") keeps.messages = true;
                if (words.rfind("probe event ", 0) == 0) keeps.eventTypes.insert(std::stoi(words.substr(12)));
            }
        keeps.emptySessions =
            RoundTrip(exporter, reader, empty, folder / ("empty." + text::S(exporter.FileExtension())), keeps)
                .Count() > 0;
    } catch (const std::exception&) {
        std::filesystem::remove_all(folder, ec);
        return std::nullopt;
    }
    std::filesystem::remove_all(folder, ec);
    return keeps;
}

// Adds the sessions settled while the target is read. Past the first few, their entries' keys are
// made on a thread of its own, so that the reader's thread only does what must see the model as the
// reader leaves it. That thread is given copies of the entries' texts and seconds, not the entries:
// these are freed right away by the reader's thread, whose allocations reuse their memory at once,
// while entries read or freed on another thread cost as much in moved cache lines and allocator locks
// as their keys do. The thread adds the sessions to `into` in the order they came; its sessions and
// indexes are the thread's alone until Finish.
class TargetSessions::Digester {
public:
    explicit Digester(TargetSessions& into) : into_(into) {}
    Digester(const Digester&) = delete;
    Digester& operator=(const Digester&) = delete;
    ~Digester() { Finish(); }

    void Add(std::int64_t start, std::vector<Person> others, const std::vector<EventPtr>& entries) {
        if (!thread_.joinable() && !alone_) {
            // A small target is done before a thread would have started.
            if (inline_ < kInline) {
                inline_ += entries.size();
                into_.Add(start, std::move(others), DigestOf(entries, nullptr));
                return;
            }
            try {
                thread_ = std::thread([this] { Run(); });
            } catch (const std::system_error&) {
                alone_ = true;
            } catch (const std::bad_alloc&) {
                alone_ = true;
            }
        }
        if (alone_) {
            into_.Add(start, std::move(others), DigestOf(entries, nullptr));
            return;
        }
        if (!filling_) filling_ = Spare();
        Batch& b = *filling_;
        for (const auto& e : entries) {
            if (!e) continue;
            const Text& text = e->Text();
            b.entries.push_back({SecondOf(*e), b.units.size(), text.size()});
            b.units.insert(b.units.end(), text.begin(), text.end());
        }
        b.sessions.push_back({start, std::move(others), b.entries.size()});
        if (b.entries.size() >= kBatch) HandOver();
    }

    // Waits until every session handed over is added; whether all were (not when memory ran out).
    bool Finish() noexcept {
        if (thread_.joinable()) {
            try {
                if (filling_) HandOver();
            } catch (...) {
                lost_ = true;
            }
            {
                std::lock_guard lock(mutex_);
                closing_ = true;
            }
            wake_.notify_one();
            thread_.join();
        }
        return !failed_ && !lost_;
    }

private:
    static constexpr std::size_t kInline = 4096;  // entries
    static constexpr std::size_t kBatch = 4096;   // entries handed over at once: a wake-up per session would cost more

    // Settled sessions, their entries' texts one after another.
    struct Batch {
        struct Entry {
            std::int64_t second;
            std::size_t at, size;  // of its text in `units`
        };
        struct Settled {
            std::int64_t start;
            std::vector<Person> others;
            std::size_t end;  // its entries end there in `entries`, where the next one's begin
        };
        std::vector<char16_t> units;
        std::vector<Entry> entries;
        std::vector<Settled> sessions;
    };

    std::unique_ptr<Batch> Spare() {
        {
            std::lock_guard lock(mutex_);
            if (!spare_.empty()) {
                auto b = std::move(spare_.back());
                spare_.pop_back();
                return b;
            }
        }
        return std::make_unique<Batch>();
    }

    void HandOver() {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(filling_));
        }
        wake_.notify_one();
    }

    void Digest(Batch& b) {
        std::size_t begin = 0;
        for (auto& s : b.sessions) {
            std::vector<Key> keys;
            keys.reserve(s.end - begin);
            for (std::size_t i = begin; i < s.end; ++i)
                keys.push_back(KeyOf(b.entries[i].second, b.units.data() + b.entries[i].at, b.entries[i].size));
            const std::int64_t firstSecond = s.end > begin ? b.entries[begin].second : 0;
            into_.Add(s.start, std::move(s.others), Digested(std::move(keys), firstSecond));
            begin = s.end;
        }
    }

    void Run() {
        for (;;) {
            std::unique_ptr<Batch> b;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                b = std::move(jobs_.front());
                jobs_.pop_front();
            }
            if (!failed_) {
                try {
                    Digest(*b);
                } catch (...) {
                    failed_ = true;
                }
            }
            b->units.clear();
            b->entries.clear();
            b->sessions.clear();
            std::lock_guard lock(mutex_);
            try {
                spare_.push_back(std::move(b));
            } catch (const std::bad_alloc&) {
                // Dropped: the next batch is made anew.
            }
        }
    }

    TargetSessions& into_;
    // The reading thread's alone:
    std::size_t inline_ = 0;  // entries added without the thread
    bool alone_ = false;      // no thread could be started
    bool lost_ = false;       // a batch could not be handed over
    std::unique_ptr<Batch> filling_;
    // The thread's alone until Finish:
    bool failed_ = false;
    // Shared, under `mutex_`:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::unique_ptr<Batch>> jobs_;
    std::vector<std::unique_ptr<Batch>> spare_;
    bool closing_ = false;
    std::thread thread_;
};

constexpr std::size_t kDisposedAlone = 256;  // sessions; fewer are freed sooner than a thread starts

class TargetSessions::Disposal {
public:
    explicit Disposal(std::shared_ptr<void> model) : thread_([model = std::move(model)]() mutable { model.reset(); }) {}
    Disposal(const Disposal&) = delete;
    Disposal& operator=(const Disposal&) = delete;
    ~Disposal() { thread_.join(); }

private:
    std::thread thread_;
};

TargetSessions::TargetSessions() = default;
TargetSessions::TargetSessions(TargetSessions&&) noexcept = default;
TargetSessions& TargetSessions::operator=(TargetSessions&&) noexcept = default;
TargetSessions::~TargetSessions() = default;

TargetSessions TargetSessions::Read(LogParser& reader, const std::filesystem::path& target, const FormatKeeps& keeps,
                                    const Text& primaryEmail, const Text& primaryNick, std::optional<std::string> xmlText,
                                    std::shared_ptr<xml::Document>* parsed) {
    TargetSessions out;
    out.keeps_ = keeps;
    if (!files::Exists(target)) return out;
    out.exists_ = true;
    // All of a session: what was read back is what the format kept.
    auto add = [&](const SessionPtr& s) {
        Collection<SessionPtr> one{s};
        PutOwnerFirst(one, primaryEmail, primaryNick);
        out.Add(*s, s->Events().items(), nullptr);
    };
    Digester* digester = nullptr;  // while the first reading settles sessions
    // The people of the sessions settled while reading, as they were then: a reader that changes a
    // user afterwards (a name learnt later) had them compared otherwise.
    std::unordered_map<const LogUser*, std::pair<UserPtr, std::pair<Text, Text>>> people;
    bool changed = false;
    auto settled = [&](const SessionPtr& s) {
        Collection<SessionPtr> one{s};
        PutOwnerFirst(one, primaryEmail, primaryNick);
        digester->Add(Second(s->SessionDate()), Others(*s), s->Events().items());
        for (const auto& u : s->Participants()) {
            if (!u) continue;
            auto [it, added] = people.try_emplace(u.get(), u, std::pair(u->Email(), u->NickName()));
            changed = changed || (!added && it->second.second != std::pair(u->Email(), u->NickName()));
        }
    };
    // A target our reader cannot read whole is compared with nothing: its exporter decides what to
    // do with it (merge, refuse), as without the comparison.
    auto* fromText = xmlText ? dynamic_cast<XmlDocumentParser*>(&reader) : nullptr;
    auto read = [&](bool settling) {
        auto container = NewContainer();
        std::shared_ptr<SettlingLog> settler;
        std::optional<Digester> digesting;
        if (settling) digester = &digesting.emplace(out);
        try {
            DiagnosticsTo silent([](const diag::Diagnostic&) {});
            diag::FileScope scope(target.string());
            std::shared_ptr<LogClass> log = container->NewLog(text::U(target.string()));
            if (settling) log = settler = std::make_shared<SettlingLog>(container, log, settled);
            // The text is read once; a second reading goes through the file.
            std::shared_ptr<xml::Document> document;
            std::optional<memory::HeapAhead> ahead;
            if (IsLarge(target)) ahead.emplace();
            if (fromText && xmlText) {
                std::string text = std::move(*xmlText);
                xmlText.reset();
                document = fromText->ParseXml(std::move(text), log);
            }
            if (!document) ReadInto(reader, target, log);
            else if (parsed) *parsed = std::move(document);
            if (scope.Errors() > 0) out.unread_ = true;
        } catch (const std::exception&) {
            out.unread_ = true;
        }
        if (digesting && !digesting->Finish()) out.unread_ = true;
        digester = nullptr;
        for (const auto& [user, was] : people) changed = changed || was.second != std::pair(user->Email(), user->NickName());
        if (out.unread_ || changed) return;
        const auto& sessions = container->Sessions().items();
        for (std::size_t i = 0; i < sessions.size(); ++i)
            if (sessions[i] && !(settler && settler->Done(i))) add(sessions[i]);
        // Nothing here looks at the model again: a large one is freed meanwhile.
        if (sessions.size() < kDisposedAlone) return;
        settler.reset();
        try {
            out.disposal_ = std::make_unique<Disposal>(std::move(container));
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
    };
    read(true);
    if (changed && !out.unread_) {
        // Read again whole, as the sessions settled early may have been compared with people since changed.
        TargetSessions again;
        again.keeps_ = keeps;
        again.exists_ = true;
        out = std::move(again);
        people.clear();
        changed = false;
        read(false);
    }
    return out;
}

std::vector<std::size_t> TargetSessions::Related(Session& session, const std::vector<Key>& keys,
                                                 std::int64_t firstSecond) const {
    std::vector<std::size_t> found;
    for (const auto& k : keys)
        if (auto it = byFirstKey_.find(k); it != byFirstKey_.end())
            for (std::size_t i = it->second; i != kNone; i = sessions_[i].sameFirst) found.push_back(i);
    if (auto it = byFirstSecond_.find(firstSecond); it != byFirstSecond_.end()) {
        const auto others = Others(session);
        for (std::size_t i = it->second; i != kNone; i = sessions_[i].sameSecond)
            if (SameOthers(sessions_[i].others, others)) found.push_back(i);
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

TargetSessions::Verdict TargetSessions::Compare(Session& session) const {
    std::vector<EventPtr> held;
    std::vector<Key> keys;
    for (const auto& e : session.Events())
        if (e && keeps_.Keeps(*e)) {
            held.push_back(e);
            keys.push_back(KeyOf(*e));
        }
    compared_ = {&session, held, keys};
    Verdict v;
    if (unread_) return v;
    if (held.empty()) {
        // Nothing of it shows in this format but the session itself, if even that.
        if (!keeps_.emptySessions) {
            if (exists_) v.kind = Verdict::Present;
            return v;
        }
        if (auto it = emptyByStart_.find(Second(session.SessionDate())); it != emptyByStart_.end()) {
            const auto others = Others(session);
            for (std::size_t i = it->second; i != kNone; i = sessions_[i].sameFirst)
                if (SameOthers(sessions_[i].others, others)) v.kind = Verdict::Present;
        }
        return v;
    }
    const auto related = Related(session, keys, SecondOf(*held.front()));
    if (related.empty()) return v;
    for (std::size_t i = 0; i < held.size(); ++i) {
        bool there = false;
        for (std::size_t r : related) there = there || Holds(sessions_[r], keys[i]);
        if (!there) v.missing.push_back(held[i]);
    }
    v.kind = v.missing.empty() ? Verdict::Present : Verdict::Grown;
    return v;
}

void TargetSessions::Record(Session& session, const std::vector<EventPtr>& written) {
    std::vector<EventPtr> kept;
    for (const auto& e : written)
        if (e && keeps_.Keeps(*e)) kept.push_back(e);
    // Written whole, as compared: its keys are known.
    const bool known = compared_.session == &session && compared_.held == kept;
    Add(session, kept, known ? &compared_.keys : nullptr);
    compared_ = {};
}

TargetSessions::Digest TargetSessions::DigestOf(const std::vector<EventPtr>& entries, const std::vector<Key>* keys) {
    std::vector<Key> found;
    found.reserve(entries.size());
    std::int64_t firstSecond = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const EventPtr& e = entries[i];
        if (!e) continue;
        if (found.empty()) firstSecond = SecondOf(*e);
        found.push_back(keys ? (*keys)[i] : KeyOf(*e));
    }
    return Digested(std::move(found), firstSecond);
}

TargetSessions::Digest TargetSessions::Digested(std::vector<Key> keys, std::int64_t firstSecond) {
    Digest d;
    if (!keys.empty()) {
        d.firstKey = keys.front();
        d.firstSecond = firstSecond;
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    d.keys = std::move(keys);
    return d;
}

void TargetSessions::Add(Session& session, const std::vector<EventPtr>& written, const std::vector<Key>* keys) {
    Add(Second(session.SessionDate()), Others(session), DigestOf(written, keys));
}

void TargetSessions::Add(std::int64_t start, std::vector<Person> others, Digest digest) {
    exists_ = true;
    Held h{start, std::move(others), keys_.size(), keys_.size() + digest.keys.size()};
    keys_.insert(keys_.end(), digest.keys.begin(), digest.keys.end());
    sessions_.push_back(std::move(h));
    // The index is that of the last session added; the one before is chained to it.
    auto chain = [&](auto& index, const auto& key, std::size_t& before) {
        auto [it, added] = index.try_emplace(key, sessions_.size() - 1);
        if (!added) before = std::exchange(it->second, sessions_.size() - 1);
    };
    Held& held = sessions_.back();
    if (!digest.firstKey) {
        chain(emptyByStart_, start, held.sameFirst);
        return;
    }
    chain(byFirstKey_, *digest.firstKey, held.sameFirst);
    chain(byFirstSecond_, digest.firstSecond, held.sameSecond);
}

}  // namespace ombrisk::host
