// XML DOM over pugixml. Input is turned into UTF-8 here (pugixml's latin1 is not windows-1252), parsed
// as a fragment so the top level can be checked the way the Windows XML parser checks it, and every
// failure is reported with that parser's error numbers and wording.
#include "platform/xml.hpp"

#include <pugixml.hpp>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "platform/text.hpp"

namespace ombrisk::xml {

namespace {

// The Windows XML parser's numbers for the failures this parser can tell apart.
namespace code {
constexpr std::int32_t C(std::uint32_t v) { return static_cast<std::int32_t>(v); }
constexpr std::int32_t ResourceNotFound = C(0x800C0005u);
constexpr std::int32_t MissingEquals = C(0xC00CE501u);
constexpr std::int32_t MissingQuote = C(0xC00CE502u);
constexpr std::int32_t CommentSyntax = C(0xC00CE503u);
constexpr std::int32_t BadStartNameChar = C(0xC00CE504u);
constexpr std::int32_t BadNameChar = C(0xC00CE505u);
constexpr std::int32_t BadCharData = C(0xC00CE508u);
constexpr std::int32_t ExpectingTagEnd = C(0xC00CE50Au);
constexpr std::int32_t InternalError = C(0xC00CE512u);
constexpr std::int32_t UnexpectedEndTag = C(0xC00CE552u);
constexpr std::int32_t UnclosedTag = C(0xC00CE553u);
constexpr std::int32_t DuplicateAttribute = C(0xC00CE554u);
constexpr std::int32_t InvalidAtRootLevel = C(0xC00CE556u);
constexpr std::int32_t BadXmlDecl = C(0xC00CE557u);
constexpr std::int32_t MissingRoot = C(0xC00CE558u);
constexpr std::int32_t UnexpectedEof = C(0xC00CE559u);
constexpr std::int32_t UnclosedPi = C(0xC00CE55Du);
constexpr std::int32_t UnclosedComment = C(0xC00CE561u);
constexpr std::int32_t UnclosedDecl = C(0xC00CE562u);
constexpr std::int32_t UnclosedCData = C(0xC00CE564u);
constexpr std::int32_t EndTagMismatch = C(0xC00CE56Du);
constexpr std::int32_t InvalidEncoding = C(0xC00CE56Eu);
}  // namespace code

constexpr unsigned kParseOptions = (pugi::parse_default | pugi::parse_declaration | pugi::parse_pi |
                                    pugi::parse_comments | pugi::parse_fragment) &
                                   ~static_cast<unsigned>(pugi::parse_ws_pcdata | pugi::parse_ws_pcdata_single |
                                                          pugi::parse_doctype);

unsigned ParseOptions(bool keepWhiteSpaceText) {
    return keepWhiteSpaceText ? kParseOptions | pugi::parse_ws_pcdata : kParseOptions;
}

struct Failure {
    std::int32_t code;
    std::size_t offset;  // byte offset in the UTF-8 source
    Text reason;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsWhiteSpace(const char* s) {
    for (; *s; ++s)
        if (!IsSpace(*s)) return false;
    return true;
}
bool IsNameChar(unsigned char c) {
    return std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.' || c >= 0x80;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string LowerAscii(std::string_view s) {
    std::string r(s);
    std::transform(r.begin(), r.end(), r.begin(), Lower);
    return r;
}

// ---- encoding -------------------------------------------------------------------------------------

enum class Encoding { Utf8, Utf16LE, Utf16BE, Latin1, Ansi };

// The declared encoding of an 8-bit document, with the offset of its value (npos when undeclared).
std::string DeclaredEncoding(std::string_view s, std::size_t* at) {
    *at = std::string_view::npos;
    if (s.substr(0, 5) != "<?xml" || s.size() < 6 || !IsSpace(s[5])) return {};
    std::size_t end = s.find("?>");
    if (end == std::string_view::npos) return {};
    std::string_view decl = s.substr(0, end);
    std::size_t k = decl.find("encoding");
    if (k == std::string_view::npos) return {};
    k += 8;
    while (k < decl.size() && IsSpace(decl[k])) ++k;
    if (k >= decl.size() || decl[k] != '=') return {};
    ++k;
    while (k < decl.size() && IsSpace(decl[k])) ++k;
    if (k >= decl.size() || (decl[k] != '"' && decl[k] != '\'')) return {};
    char q = decl[k++];
    std::size_t close = decl.find(q, k);
    if (close == std::string_view::npos) return {};
    *at = k;
    return std::string(decl.substr(k, close - k));
}

// Picks the encoding by BOM, by the UTF-16 shape of the first character, else by the declaration.
// Returns false (with `fail` set) for an encoding this parser cannot read.
bool DetectEncoding(std::string_view bytes, Encoding* src, std::size_t* bomLength, Failure* fail) {
    *bomLength = 0;
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) {
        *src = Encoding::Utf8;
        *bomLength = 3;
        return true;
    }
    if (bytes.size() >= 2 && b(0) == 0xFF && b(1) == 0xFE) {
        *src = Encoding::Utf16LE;
        *bomLength = 2;
        return true;
    }
    if (bytes.size() >= 2 && b(0) == 0xFE && b(1) == 0xFF) {
        *src = Encoding::Utf16BE;
        *bomLength = 2;
        return true;
    }
    if (bytes.size() >= 2 && b(0) != 0 && b(1) == 0) {
        *src = Encoding::Utf16LE;
        return true;
    }
    if (bytes.size() >= 2 && b(0) == 0 && b(1) != 0) {
        *src = Encoding::Utf16BE;
        return true;
    }
    std::size_t at = 0;
    std::string enc = LowerAscii(DeclaredEncoding(bytes, &at));
    if (enc.empty() || enc == "utf-8" || enc == "utf8" || enc == "us-ascii" || enc == "ascii" ||
        enc == "utf-16" || enc == "unicode") {
        // A UTF-16 declaration on 8-bit bytes is a writer's slip; the bytes tell the truth.
        *src = Encoding::Utf8;
        return true;
    }
    if (enc == "iso-8859-1" || enc == "iso8859-1" || enc == "iso_8859-1" || enc == "latin1" || enc == "l1" ||
        enc == "iso-ir-100" || enc == "cp819" || enc == "ibm819") {
        *src = Encoding::Latin1;
        return true;
    }
    if (enc == "windows-1252" || enc == "cp1252" || enc == "x-ansi") {
        *src = Encoding::Ansi;
        return true;
    }
    *fail = Failure{code::InvalidEncoding, at, u"System does not support the specified encoding."};
    return false;
}

std::string ToUtf8Source(std::string_view bytes, Encoding src) {
    switch (src) {
        case Encoding::Utf8: return std::string(bytes);
        case Encoding::Utf16LE: return text::ToUtf8(text::FromCodePage(bytes, text::CP_UTF16LE));
        case Encoding::Utf16BE: return text::ToUtf8(text::FromCodePage(bytes, text::CP_UTF16BE));
        case Encoding::Latin1: return text::ToUtf8(text::FromCodePage(bytes, text::CP_LATIN1));
        case Encoding::Ansi: return text::ToUtf8(text::FromAnsi(bytes));
    }
    return std::string(bytes);
}

// ---- error location -------------------------------------------------------------------------------

void Locate(std::string_view src, std::size_t offset, ParseError* e) {
    offset = std::min(offset, src.size());
    std::size_t line = 1, lineStart = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        char c = src[i];
        if (c == '\n' || (c == '\r' && (i + 1 >= src.size() || src[i + 1] != '\n'))) {
            ++line;
            lineStart = i + 1;
        }
    }
    std::size_t lineEnd = lineStart;
    while (lineEnd < src.size() && src[lineEnd] != '\n' && src[lineEnd] != '\r') ++lineEnd;
    e->line = static_cast<std::int32_t>(line);
    e->linepos = static_cast<std::int32_t>(text::FromUtf8(src.substr(lineStart, offset - lineStart)).size() + 1);
    e->srcText = text::FromUtf8(src.substr(lineStart, lineEnd - lineStart));
}

// Replays the element nesting of a source that pugixml rejected for mismatched tags, to name them.
// The prefix up to the fault is well formed, so a plain scan is enough.
Failure ExplainMismatch(std::string_view s) {
    std::vector<std::string_view> open;
    std::size_t i = 0;
    auto skipPast = [&](std::string_view endMark) {
        std::size_t e = s.find(endMark, i);
        i = (e == std::string_view::npos) ? s.size() : e + endMark.size();
    };
    while (i < s.size()) {
        if (s[i] != '<') {
            ++i;
            continue;
        }
        if (s.compare(i, 4, "<!--") == 0) {
            skipPast("-->");
        } else if (s.compare(i, 9, "<![CDATA[") == 0) {
            skipPast("]]>");
        } else if (s.compare(i, 2, "<?") == 0) {
            skipPast("?>");
        } else if (s.compare(i, 2, "<!") == 0) {
            // DOCTYPE, possibly with an internal subset.
            int depth = 0;
            char quote = 0;
            for (++i; i < s.size(); ++i) {
                char c = s[i];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '[') {
                    ++depth;
                } else if (c == ']') {
                    --depth;
                } else if (c == '>' && depth <= 0) {
                    ++i;
                    break;
                }
            }
        } else if (s.compare(i, 2, "</") == 0) {
            std::size_t n = i + 2;
            std::size_t e = n;
            while (e < s.size() && IsNameChar(static_cast<unsigned char>(s[e]))) ++e;
            std::string_view name = s.substr(n, e - n);
            if (open.empty()) return Failure{code::UnexpectedEndTag, n, u"End tag was not expected at this location."};
            if (open.back() != name) {
                return Failure{code::EndTagMismatch, n,
                               u"End tag '" + text::FromUtf8(name) + u"' does not match the start tag '" +
                                   text::FromUtf8(open.back()) + u"'."};
            }
            open.pop_back();
            skipPast(">");
        } else {
            std::size_t n = i + 1;
            std::size_t e = n;
            while (e < s.size() && IsNameChar(static_cast<unsigned char>(s[e]))) ++e;
            std::string_view name = s.substr(n, e - n);
            char quote = 0;
            bool selfClosed = false;
            for (i = e; i < s.size(); ++i) {
                char c = s[i];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    selfClosed = s[i - 1] == '/';
                    ++i;
                    break;
                }
            }
            if (!selfClosed) open.push_back(name);
        }
    }
    if (open.empty()) return Failure{code::UnexpectedEof, s.size(), u"Unexpected end of file."};
    Text names;
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        if (!names.empty()) names += u", ";
        names += text::FromUtf8(*it);
    }
    return Failure{code::UnclosedTag, s.size(), u"The following tags were not closed: " + names + u"."};
}

Failure Translate(const pugi::xml_parse_result& r, std::string_view s) {
    std::size_t at = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, r.offset));
    bool atEnd = at >= s.size();
    auto startsAt = [&](std::size_t p, std::string_view what) { return s.compare(p, what.size(), what) == 0; };
    switch (r.status) {
        case pugi::status_end_element_mismatch: return ExplainMismatch(s);
        case pugi::status_bad_pi:
            if (startsAt(at, "<?xml") || (at == 0)) return {code::BadXmlDecl, at, u"Invalid xml declaration."};
            if (atEnd || s.find("?>", at) == std::string_view::npos)
                return {code::UnclosedPi, at, u"A processing instruction was not closed."};
            return {code::BadXmlDecl, at, u"Invalid xml declaration."};
        case pugi::status_bad_comment:
            if (s.find("-->", at) == std::string_view::npos) return {code::UnclosedComment, at, u"A comment was not closed."};
            return {code::CommentSyntax, at, u"Incorrect syntax was used in a comment."};
        case pugi::status_bad_cdata: return {code::UnclosedCData, at, u"A CDATA section was not closed."};
        case pugi::status_bad_doctype: return {code::UnclosedDecl, at, u"A declaration was not closed."};
        case pugi::status_bad_pcdata: return {code::BadCharData, at, u"An invalid character was found in text content."};
        case pugi::status_bad_attribute: {
            if (atEnd) return {code::UnexpectedEof, s.size(), u"Unexpected end of file."};
            // pugixml stops where the value's quote or the '=' should be.
            std::size_t back = at;
            while (back > 0 && IsSpace(s[back - 1])) --back;
            if (back > 0 && s[back - 1] == '=')
                return {code::MissingQuote, at, u"A string literal was expected, but no opening quote character was found."};
            if (s[at] == '"' || s[at] == '\'' || (back > 0 && IsNameChar(static_cast<unsigned char>(s[back - 1]))))
                return {code::MissingEquals, at, u"Missing equals sign between attribute and attribute value."};
            return {code::BadNameChar, at, u"A name contained an invalid character."};
        }
        case pugi::status_bad_start_element:
            if (atEnd) return {code::UnexpectedEof, s.size(), u"Unexpected end of file."};
            return {code::ExpectingTagEnd, at, u"The character '>' was expected."};
        case pugi::status_bad_end_element:
            if (atEnd) return {code::UnexpectedEof, s.size(), u"Unexpected end of file."};
            return {code::ExpectingTagEnd, at, u"The character '>' was expected."};
        case pugi::status_unrecognized_tag:
            if (atEnd) return {code::UnexpectedEof, s.size(), u"Unexpected end of file."};
            return {code::BadStartNameChar, at, u"A name was started with an invalid character."};
        case pugi::status_no_document_element:
            return {code::MissingRoot, s.size(), u"XML document must have a top level element."};
        case pugi::status_out_of_memory: return {code::InternalError, at, u"Not enough storage is available to complete this operation."};
        default: return {code::InternalError, at, u"Internal error."};
    }
}

// ---- work on other threads ------------------------------------------------------------------------

// Up to three workers that run jobs in the order they are given, a few at a time, while the caller
// takes the finished ones back in that order: what is handed on stays in order, and the jobs in
// flight (so the memory they hold) stay few. Without workers (one core, or no thread to be had) the
// caller runs each job as it gives it.
template <class Job>
class InOrder {
public:
    explicit InOrder(std::function<void(Job&)> run) : run_(std::move(run)) {
        const unsigned cores = std::thread::hardware_concurrency();
        const unsigned workers = cores > 1 ? std::min(cores - 1, 3u) : 0u;
        try {
            for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
        } catch (...) {
            // No more threads to be had (or no memory for one): those there are do the work (none:
            // the caller does). Nothing may leave here while a thread runs: it would not be joined.
        }
        inFlight_ = 2 * workers_.size() + 1;
    }
    InOrder(const InOrder&) = delete;
    InOrder& operator=(const InOrder&) = delete;
    ~InOrder() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            pending_.clear();
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
    }
    // The next job to fill in, in a finished job's storage when there is one; Give hands it on.
    Job& Next() {
        if (!next_) {
            if (spare_.empty()) {
                next_ = std::make_unique<Slot>();
            } else {
                next_ = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        return next_->job;
    }
    void Give() {
        Slot* s = next_.get();
        s->done = false;
        s->failure = nullptr;
        order_.push_back(std::move(next_));
        if (workers_.empty()) {
            Run(*s);
            s->done = true;
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pending_.push_back(s);
        }
        wake_.notify_one();
    }
    bool Full() const { return order_.size() >= inFlight_; }
    bool Empty() const { return order_.empty(); }
    // The oldest job, once run (what it threw is thrown here); it stays the caller's until Done.
    Job& Oldest() {
        Slot& s = *order_.front();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, [&] { return s.done; });
        }
        if (s.failure) std::rethrow_exception(s.failure);
        return s.job;
    }
    void Done() {
        spare_.push_back(std::move(order_.front()));
        order_.pop_front();
    }
    // For a job that tells the caller something before it ends: `change` is made under the lock that
    // WaitUntil's `ready` is read under, and the caller is woken.
    template <class F>
    void Tell(F&& change) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            change();
        }
        done_.notify_all();
    }
    // Waits until `ready` holds; it may ask OldestRun.
    template <class F>
    void WaitUntil(F&& ready) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, ready);
    }
    bool OldestRun() const { return !order_.empty() && order_.front()->done; }

private:
    struct Slot {
        Job job;
        bool done = false;
        std::exception_ptr failure;
    };
    void Run(Slot& s) {
        try {
            run_(s.job);
        } catch (...) {
            s.failure = std::current_exception();
        }
    }
    void Work() {
        for (;;) {
            Slot* s = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || !pending_.empty(); });
                if (stop_) return;
                s = pending_.front();
                pending_.pop_front();
            }
            Run(*s);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                s->done = true;
            }
            done_.notify_all();
        }
    }

    std::function<void(Job&)> run_;
    std::vector<std::thread> workers_;
    std::size_t inFlight_ = 1;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<Slot*> pending_;
    bool stop_ = false;
    std::deque<std::unique_ptr<Slot>> order_;
    std::vector<std::unique_ptr<Slot>> spare_;
    std::unique_ptr<Slot> next_;
};

ThreadedWalks gWalks;

// A run of siblings for a worker, as SiblingRuns cuts it.
struct SiblingRun {
    pugi::xml_node first;
    std::vector<pugi::xml_node_struct*> nodes;
    pugi::xml_node next;  // after the run: null at the end, or one that stops the runs
    bool cut = false;
};

// Runs of siblings handled on workers and taken back in order on the calling thread. Each worker
// cuts its own run (at most `runChildren` nodes, or about `runBytes` of source as far as their offsets
// tell) before it works on it, and the next run starts where that one ends: the calling thread, which
// would walk the siblings far slower than the workers handle them, walks none of them.
// Job: a SiblingRun with a Work() over its nodes.
template <class Job>
class SiblingRuns {
public:
    // `work` does a job's work, where the job's Work() does not.
    explicit SiblingRuns(const ThreadedWalks& walks, std::function<void(Job&)> work = nullptr)
        : walks_(walks), work_([this, work = std::move(work)](Job& j) {
              Cut(j);
              if constexpr (requires { j.Work(); }) {
                  if (!work) return j.Work();
              }
              work(j);
          }) {}

    // The siblings from `first` up to the end or to one past `first` that `stop` holds for, each
    // handed to `take` with its run in order, here. Gives where it stopped (null at the end). False
    // from `take` ends it early, leaving runs unfinished: then nothing more may be asked.
    template <class Take>
    pugi::xml_node All(pugi::xml_node first, std::function<bool(pugi::xml_node)> stop, Take&& take) {
        stop_ = std::move(stop);
        Job* newest = nullptr;
        const auto give = [&](pugi::xml_node from) {
            Job& j = work_.Next();
            j.first = from;
            j.cut = false;
            newest = &j;
            work_.Give();
        };
        give(first);
        bool more = true;    // runs left to give
        bool known = false;  // the newest run is cut, and the next would start at `from`
        pugi::xml_node from;
        for (;;) {
            bool canGive = false, canTake = false;
            work_.WaitUntil([&] {
                if (more && !known && newest->cut) {
                    known = true;
                    from = newest->next;
                }
                canGive = known && !work_.Full();
                canTake = work_.OldestRun();
                return canGive || canTake || work_.Empty();
            });
            if (canGive) {
                known = false;
                if (from && !Stops(from)) give(from);
                else more = false;
            } else if (canTake) {
                Job& j = work_.Oldest();
                if (!take(j)) return pugi::xml_node();
                work_.Done();
            } else {
                return from;
            }
        }
    }

private:
    bool Stops(pugi::xml_node n) const { return stop_ && stop_(n); }
    void Cut(Job& j) {
        j.nodes.clear();
        const std::ptrdiff_t from = j.first.offset_debug();
        pugi::xml_node c = j.first;
        do {
            j.nodes.push_back(c.internal_object());
            c = c.next_sibling();
            if (from >= 0 && c && j.nodes.size() % 16 == 0) {
                // Nodes moved by an edit may lie before the first: the count alone cuts those.
                const std::ptrdiff_t at = c.offset_debug();
                if (at > from && static_cast<std::size_t>(at - from) >= walks_.runBytes) break;
            }
        } while (c && j.nodes.size() < walks_.runChildren && !Stops(c));
        j.next = c;
        work_.Tell([&] { j.cut = true; });
    }

    const ThreadedWalks walks_;
    std::function<bool(pugi::xml_node)> stop_;
    InOrder<Job> work_;
};

// Duplicate attributes pass pugixml; the Windows parser rejects them. Gives the element's offset and
// the repeated name. The walk runs inside pugixml: one call per node instead of four.
struct RepeatWalker : pugi::xml_tree_walker {
    Failure* f;
    std::string* name;
    const std::function<void(pugi::xml_node)>* topChild = nullptr;
    bool found = false;
    RepeatWalker(Failure* fail, std::string* repeated) : f(fail), name(repeated) {}
    bool for_each(pugi::xml_node& e) override {
        if (topChild && depth() == 0 && e.type() == pugi::node_element) (*topChild)(e);
        const pugi::xml_attribute first = e.first_attribute();
        if (!first || !first.next_attribute()) return true;
        const char* seen[16];  // the names so far, for the usual short lists
        std::size_t n = 0;
        // Past those, a set: comparing each name with all before it makes a page of a few MB
        // with one long attribute list take minutes.
        std::unordered_set<std::string_view> many;
        for (pugi::xml_attribute a = first; a; a = a.next_attribute()) {
            const char* name = a.name();
            bool repeated = false;
            if (n < std::size(seen)) {
                for (std::size_t i = 0; i < n && !repeated; ++i)
                    // The first two characters tell most names apart (names are never empty).
                    repeated = seen[i][0] == name[0] && (name[0] == '\0' || seen[i][1] == name[1]) &&
                               std::strcmp(seen[i], name) == 0;
                seen[n++] = name;
            } else {
                if (many.empty()) many.insert(std::begin(seen), std::end(seen));
                repeated = !many.insert(name).second;
            }
            if (repeated) {
                *f = Failure{code::DuplicateAttribute,
                             static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, e.offset_debug())),
                             u"Duplicate attribute."};
                *this->name = name;
                found = true;
                return false;
            }
        }
        return true;
    }
    // `e` and its descendants, as a walk of its parent passes them (topChild aside).
    bool Subtree(pugi::xml_node e) {
        if (!for_each(e)) return true;
        e.traverse(*this);
        return found;
    }
};

// A run of the document element's children checked on a worker: `at` is the child whose subtree
// repeats an attribute first (null when none does).
struct CheckRun : SiblingRun {
    pugi::xml_node at;
    Failure f{};
    std::string name;
    void Work() {
        at = pugi::xml_node();
        RepeatWalker walker(&f, &name);
        for (pugi::xml_node_struct* c : nodes) {
            if (walker.Subtree(pugi::xml_node(c))) {
                at = pugi::xml_node(c);
                return;
            }
        }
    }
};

// `topChild`, when given, sees each element child of `n` as the walk passes it (while it is in cache),
// on the calling thread and in order. `onThreads`: past the first children of an element that has
// many, the rest are checked in runs on workers while `topChild` sees them here, with the failure the
// single walk gives (the first in document order) and `topChild` seeing just the children it sees.
bool FindDuplicateAttribute(pugi::xml_node n, Failure* f, std::string* name,
                            const std::function<void(pugi::xml_node)>* topChild = nullptr, bool onThreads = false) {
    RepeatWalker walker(f, name);
    if (!walker.for_each(n)) return true;
    if (!onThreads) {
        walker.topChild = topChild;
        n.traverse(walker);
        return walker.found;
    }
    const ThreadedWalks walks = gWalks;
    pugi::xml_node c = n.first_child();
    for (std::size_t seen = 0; c && seen < walks.minChildren; c = c.next_sibling(), ++seen) {
        if (topChild && c.type() == pugi::node_element) (*topChild)(c);
        if (walker.Subtree(c)) return true;
    }
    if (!c) return false;
    bool found = false;
    SiblingRuns<CheckRun> runs(walks);
    // A run's children are seen once it is checked, up to the one at fault.
    runs.All(c, nullptr, [&](CheckRun& r) {
        if (topChild || r.at) {
            for (pugi::xml_node_struct* e : r.nodes) {
                if (topChild && pugi::xml_node(e).type() == pugi::node_element) (*topChild)(pugi::xml_node(e));
                if (e == r.at.internal_object()) {
                    *f = r.f;
                    *name = r.name;
                    found = true;
                    return false;
                }
            }
        }
        return true;
    });
    return found;
}

// Points a duplicate-attribute failure at the second occurrence of the name inside the start tag.
void PointAtDuplicate(Failure& f, const std::string& name, std::string_view src) {
    std::size_t first = src.find(name, f.offset);
    std::size_t second = first == std::string_view::npos ? first : src.find(name, first + 1);
    if (second != std::string_view::npos) f.offset = second;
}

std::size_t NodeOffset(pugi::xml_node n) {
    std::ptrdiff_t o = n.offset_debug();
    if (o < 0) return 0;
    // The name of an element starts after '<'; report the tag itself.
    return static_cast<std::size_t>(n.type() == pugi::node_element && o > 0 ? o - 1 : o);
}

}  // namespace

// ---- Node -----------------------------------------------------------------------------------------

namespace {
pugi::xml_node P(pugi::xml_node_struct* n) { return pugi::xml_node(n); }
// A stored name against a wanted one, compared in place without taking the stored one's length
// first; the names are short.
bool NameIs(const char* name, std::string_view want) {
    std::size_t k = 0;
    while (k < want.size() && name[k] == want[k]) ++k;
    return k == want.size() && name[k] == '\0';
}
std::string U8(const Text& t) { return text::ToUtf8(t); }
}  // namespace

NodeType Node::Type() const {
    switch (P(node_).type()) {
        case pugi::node_document: return NodeType::Document;
        case pugi::node_element: return NodeType::Element;
        case pugi::node_pcdata: return NodeType::Text;
        case pugi::node_cdata: return NodeType::CData;
        case pugi::node_comment: return NodeType::Comment;
        case pugi::node_pi:
            return std::strcmp(P(node_).name(), "xml") == 0 ? NodeType::Declaration : NodeType::ProcessingInstruction;
        case pugi::node_declaration: return NodeType::Declaration;
        default: return NodeType::Null;
    }
}

Text Node::Name() const {
    if (P(node_).type() == pugi::node_declaration) return u"xml";
    return text::FromUtf8(P(node_).name());
}
std::string_view Node::NameUtf8() const {
    if (P(node_).type() == pugi::node_declaration) return "xml";
    return P(node_).name();
}
Text Node::Value() const { return text::FromUtf8(P(node_).value()); }
std::string_view Node::ValueUtf8() const { return P(node_).value(); }

Node Node::Parent() const {
    pugi::xml_node p = P(node_).parent();
    if (!p || p.internal_object() == doc_->scratch_) return Node();
    return Node(p.internal_object(), doc_);
}

Node Node::FirstChild() const {
    pugi::xml_node c = P(node_).first_child();
    if (c && c.internal_object() == doc_->scratch_) c = c.next_sibling();
    return c ? Node(c.internal_object(), doc_) : Node();
}

Node Node::NextSibling() const {
    pugi::xml_node c = P(node_).next_sibling();
    if (c && c.internal_object() == doc_->scratch_) c = c.next_sibling();
    return c ? Node(c.internal_object(), doc_) : Node();
}

std::optional<Text> Node::Attribute(const Text& name) const {
    if (!node_) return std::nullopt;
    pugi::xml_attribute a = P(node_).attribute(U8(name).c_str());
    if (!a) return std::nullopt;
    return text::FromUtf8(a.value());
}

std::optional<std::string_view> Node::AttributeUtf8(std::string_view utf8Name) const {
    if (!node_) return std::nullopt;
    for (pugi::xml_attribute a = P(node_).first_attribute(); a; a = a.next_attribute()) {
        if (NameIs(a.name(), utf8Name)) return std::string_view(a.value());
    }
    return std::nullopt;
}

void Node::AttributesUtf8(std::span<const std::string_view> names,
                          std::span<std::optional<std::string_view>> values) const {
    for (auto& v : values) v.reset();
    if (!node_) return;
    const std::size_t count = std::min(names.size(), values.size());
    std::size_t left = count;
    for (pugi::xml_attribute a = P(node_).first_attribute(); a && left > 0; a = a.next_attribute()) {
        const char* name = a.name();
        for (std::size_t i = 0; i < count; ++i) {
            // The first of a repeated name wins.
            if (!values[i] && NameIs(name, names[i])) {
                values[i] = std::string_view(a.value());
                --left;
                break;
            }
        }
    }
}

namespace {
struct NoteRun : SiblingRun {
    std::string notes;
};
}  // namespace

void Node::NoteChildren(const std::function<void(const Node&, std::string&)>& note,
                        const std::function<void(std::string_view)>& see) const {
    const ThreadedWalks walks = gWalks;
    std::string notes;
    pugi::xml_node c = P(node_).first_child();
    for (std::size_t seen = 0; c && seen < walks.minChildren; c = c.next_sibling(), ++seen)
        if (c.internal_object() != doc_->scratch_) note(Node(c.internal_object(), doc_), notes);
    if (!notes.empty()) see(notes);
    if (!c) return;
    SiblingRuns<NoteRun> runs(walks, [&](NoteRun& r) {
        r.notes.clear();
        for (pugi::xml_node_struct* n : r.nodes)
            if (n != doc_->scratch_) note(Node(n, doc_), r.notes);
    });
    runs.All(c, nullptr, [&](NoteRun& r) {
        if (!r.notes.empty()) see(r.notes);
        return true;
    });
}

void Node::FirstDescendants(std::span<const std::string_view> names, std::span<Node> found) const {
    for (Node& f : found) f = Node();
    if (!node_) return;
    const pugi::xml_node_struct* scratch = doc_ ? doc_->scratch_ : nullptr;
    // As FirstChild, NextSibling and Parent step, past nodes created but not placed.
    const auto child = [&](pugi::xml_node n) {
        pugi::xml_node c = n.first_child();
        return c && c.internal_object() == scratch ? c.next_sibling() : c;
    };
    const auto sibling = [&](pugi::xml_node n) {
        pugi::xml_node c = n.next_sibling();
        return c && c.internal_object() == scratch ? c.next_sibling() : c;
    };
    const std::size_t count = std::min(names.size(), found.size());
    std::size_t left = count;
    const pugi::xml_node top = P(node_);
    pugi::xml_node n = child(top);
    while (n && left > 0) {
        if (n.type() == pugi::node_element) {
            const char* name = n.name();
            for (std::size_t i = 0; i < count; ++i) {
                if (!found[i] && NameIs(name, names[i])) {
                    found[i] = Node(n.internal_object(), doc_);
                    --left;
                    break;
                }
            }
            if (left == 0) break;
            if (const pugi::xml_node c = child(n)) {
                n = c;
                continue;
            }
        }
        while (n && n != top && !sibling(n)) {
            const pugi::xml_node p = n.parent();
            n = p && p.internal_object() == scratch ? pugi::xml_node() : p;
        }
        if (!n || n == top) break;
        n = sibling(n);
    }
}

std::optional<Text> Node::Attribute(std::string_view utf8Name) const {
    if (std::optional<std::string_view> v = AttributeUtf8(utf8Name)) return text::FromUtf8(*v);
    return std::nullopt;
}

void Node::SetAttribute(const Text& name, const Text& value) {
    pugi::xml_node n = P(node_);
    if (n.type() != pugi::node_element) return;
    std::string key = U8(name);
    pugi::xml_attribute a = n.attribute(key.c_str());
    if (!a) a = n.append_attribute(key.c_str());
    a.set_value(U8(value).c_str());
}

namespace {
// Pre-order walk of the descendants of `root`, skipping the scratch subtree.
template <class F>
void Walk(pugi::xml_node root, pugi::xml_node_struct* skip, F&& f) {
    pugi::xml_node e = root.first_child();
    while (e) {
        bool skipped = e.internal_object() == skip;
        if (!skipped && !f(e)) return;
        if (!skipped && e.first_child()) {
            e = e.first_child();
            continue;
        }
        while (e && e != root && !e.next_sibling()) e = e.parent();
        if (!e || e == root) return;
        e = e.next_sibling();
    }
}
}  // namespace

std::vector<Node> Node::ElementsByName(const Text& name) const {
    std::vector<Node> r;
    if (!node_) return r;
    std::string key = U8(name);
    bool all = key == "*";
    Walk(P(node_), doc_->scratch_, [&](pugi::xml_node e) {
        if (e.type() == pugi::node_element && (all || key == e.name())) r.push_back(Node(e.internal_object(), doc_));
        return true;
    });
    return r;
}

void Node::SetText(const Text& value) {
    pugi::xml_node n = P(node_);
    if (!n) return;
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata || n.type() == pugi::node_comment) {
        n.set_value(U8(value).c_str());
        return;
    }
    if (n.type() != pugi::node_element) return;
    while (n.first_child()) n.remove_child(n.first_child());
    if (!value.empty()) n.append_child(pugi::node_pcdata).set_value(U8(value).c_str());
}

Node Node::AppendChild(const Node& child) { return InsertBefore(child, Node()); }

Node Node::AppendElement(const char* utf8Name) {
    pugi::xml_node n = P(node_);
    pugi::xml_node added = n.type() == pugi::node_element ? n.append_child(utf8Name) : pugi::xml_node();
    if (!added) throw Error(err::InvalidProcedureCall, u"xml", u"This node cannot be inserted at this place.");
    return Node(added.internal_object(), doc_);
}

void Node::AddAttribute(const char* utf8Name, const Text& value) { AddAttributeUtf8(utf8Name, U8(value)); }

void Node::AddAttributeUtf8(const char* utf8Name, const std::string& utf8Value) {
    pugi::xml_node n = P(node_);
    if (n.type() != pugi::node_element) return;
    n.append_attribute(utf8Name).set_value(utf8Value.c_str());
}

Node Node::InsertBefore(const Node& child, const Node& reference) {
    if (!node_ || child.IsNull() || child.doc_ != doc_)
        throw Error(err::InvalidProcedureCall, u"xml", u"The node to insert does not belong to this document.");
    pugi::xml_node parent = P(node_);
    pugi::xml_node moved = reference.IsNull() ? parent.append_move(P(child.node_))
                                              : parent.insert_move_before(P(child.node_), P(reference.node_));
    if (!moved) throw Error(err::InvalidProcedureCall, u"xml", u"This node cannot be inserted at this place.");
    return Node(moved.internal_object(), doc_);
}

// ---- Document -------------------------------------------------------------------------------------

Document::Document() : doc_(std::make_unique<pugi::xml_document>()) {}
Document::~Document() = default;

namespace {
void Fail(ParseError* e, const Failure& f, std::string_view src, const Text& url) {
    e->errorCode = f.code;
    e->reason = f.reason;
    e->url = url;
    Locate(src, f.offset, e);
}
}  // namespace

namespace {
// The top-level checks pugixml leaves out in fragment mode: one element, no text. White space kept
// between the top-level nodes is dropped first: it is no text of the document.
std::optional<Failure> CheckTopLevel(pugi::xml_document& doc, std::size_t sourceSize, bool keptSpace) {
    for (pugi::xml_node c = doc.first_child(); keptSpace && c;) {
        const pugi::xml_node next = c.next_sibling();
        if (c.type() == pugi::node_pcdata && IsWhiteSpace(c.value())) doc.remove_child(c);
        c = next;
    }
    int elements = 0;
    for (pugi::xml_node c = doc.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && ++elements == 2)
            return Failure{kMultipleRoots, NodeOffset(c), u"Only one top level element is allowed in an XML document."};
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
            return Failure{code::InvalidAtRootLevel, NodeOffset(c), u"Invalid at the top level of the document."};
    }
    if (elements == 0) return Failure{code::MissingRoot, sourceSize, u"XML document must have a top level element."};
    return std::nullopt;
}

// Parses UTF-8 source (copied by pugixml) and applies the checks.
std::optional<Failure> ParseUtf8(pugi::xml_document& doc, std::string_view s, unsigned options,
                                 const std::function<void(pugi::xml_node)>* topChild = nullptr) {
    pugi::xml_parse_result r = doc.load_buffer(s.data(), s.size(), options, pugi::encoding_utf8);
    if (!r) return Translate(r, s);
    if (std::optional<Failure> f = CheckTopLevel(doc, s.size(), (options & pugi::parse_ws_pcdata) != 0)) return f;
    Failure f{};
    std::string name;
    if (FindDuplicateAttribute(doc.document_element(), &f, &name, topChild, true)) {
        PointAtDuplicate(f, name, s);
        return f;
    }
    return std::nullopt;
}

// Text found at the top level: report where it starts, past the white space before it.
void SkipToText(Failure& f, std::string_view s) {
    if (f.code != code::InvalidAtRootLevel) return;
    while (f.offset < s.size() && IsSpace(s[f.offset])) ++f.offset;
}

// Reads a whole file into memory from pugixml's allocator, so a UTF-8 file is parsed where it lies.
struct FileBuffer {
    char* data = nullptr;
    std::size_t size = 0;
    ~FileBuffer() {
        if (data) pugi::get_memory_deallocation_function()(data);
    }
    char* Release() {
        char* d = data;
        data = nullptr;
        return d;
    }
};

// The file past its BOM up to the end of the line that holds the first non-blank character at or
// after `offset` (or all of it): enough to locate a failure there, as Locate and SkipToText do.
std::string ReadThroughLine(const std::filesystem::path& file, std::size_t bom, std::size_t offset) {
    std::string s;
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return s;
    std::vector<char> chunk(1 << 16);
    std::size_t skip = bom, scanned = 0;
    bool atText = false;
    std::size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) {
        const std::size_t dropped = std::min(skip, n);
        skip -= dropped;
        s.append(chunk.data() + dropped, n - dropped);
        for (scanned = std::max(scanned, offset); scanned < s.size(); ++scanned) {
            const char c = s[scanned];
            if (!atText) {
                atText = !IsSpace(c);
            } else if (c == '\n' || c == '\r') {
                std::fclose(f);
                return s;
            }
        }
    }
    std::fclose(f);
    return s;
}

bool ReadFile(const std::filesystem::path& file, FileBuffer& buf) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return false;
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        buf.size = static_cast<std::size_t>(size);
        buf.data = static_cast<char*>(pugi::get_memory_allocation_function()(buf.size ? buf.size : 1));
        ok = buf.data && std::fread(buf.data, 1, buf.size, f) == buf.size;
    }
    std::fclose(f);
    return ok;
}
}  // namespace

Source Source::File(std::filesystem::path file) {
    Source s;
    s.kind_ = Kind::File;
    s.file_ = std::move(file);
    return s;
}
Source Source::Bytes(std::string_view bytes, Text url) {
    Source s;
    s.kind_ = Kind::Bytes;
    s.bytes_ = bytes;
    s.url_ = std::move(url);
    return s;
}
Source Source::BytesInPlace(std::string bytes, std::function<std::string()> again, Text url) {
    Source s;
    s.kind_ = Kind::BytesInPlace;
    s.owned_ = std::move(bytes);
    s.again_ = std::move(again);
    s.url_ = std::move(url);
    return s;
}
Source Source::FromText(std::u16string_view text) {
    Source s;
    s.kind_ = Kind::Text;
    s.text_ = text;
    return s;
}
Source Source::Utf8Text(std::string_view utf8) {
    Source s;
    s.kind_ = Kind::Utf8Text;
    s.bytes_ = utf8;
    return s;
}
Source Source::Utf8TextInPlace(std::string utf8, std::function<std::string()> again) {
    Source s;
    s.kind_ = Kind::Utf8TextInPlace;
    s.owned_ = std::move(utf8);
    s.again_ = std::move(again);
    return s;
}

bool Document::Load(Source source, const LoadOptions& options) {
    doc_->reset();
    inPlace_ = std::string();
    source_ = nullptr;
    scratch_ = nullptr;
    error_ = ParseError{};
    keepWhiteSpaceText_ = options.keepWhiteSpaceText;
    switch (source.kind_) {
        case Source::Kind::File: return LoadFile(source.file_, options);
        case Source::Kind::Bytes: return LoadBytes(source.bytes_, source.url_);
        case Source::Kind::BytesInPlace:
            return LoadBytesInPlace(std::move(source.owned_), source.again_, source.url_);
        case Source::Kind::Text: {
            // Decoded already: a declared encoding must not send it through another decoding.
            std::u16string_view t = source.text_;
            if (!t.empty() && t.front() == u'\uFEFF') t.remove_prefix(1);
            return LoadUtf8Text(text::ToUtf8(t));
        }
        case Source::Kind::Utf8Text: {
            std::string_view utf8 = source.bytes_;
            if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
            return LoadUtf8Text(utf8);
        }
        case Source::Kind::Utf8TextInPlace:
            return LoadUtf8TextInPlace(std::move(source.owned_), source.again_, options);
    }
    return false;
}

bool Document::LoadFile(const std::filesystem::path& file, const LoadOptions& options) {
    const auto* sawBytes = options.sawBytes ? &options.sawBytes : nullptr;
    const bool keepSeveralRoots = options.keepSeveralRoots;
    const std::function<void(pugi::xml_node)> topChild = [&](pugi::xml_node e) {
        options.sawTopChild(Node(e.internal_object(), this));
    };
    const Text url = text::FromUtf8(file.string());
    FileBuffer buf;
    if (!ReadFile(file, buf)) {
        error_.errorCode = code::ResourceNotFound;
        error_.reason = u"The system cannot locate the resource specified.";
        error_.url = url;
        return false;
    }
    Encoding src = Encoding::Utf8;
    std::size_t bom = 0;
    Failure f{};
    if (!DetectEncoding(std::string_view(buf.data, buf.size), &src, &bom, &f) || src != Encoding::Utf8 || buf.size == 0)
        return LoadBytes(std::string_view(buf.data, buf.size), url);

    // UTF-8, the usual case: parse in place (pugixml skips the BOM itself). The buffer is changed by
    // parsing, so a failure is located in a fresh copy of the file.
    const std::size_t size = buf.size;
    if (sawBytes && !(*sawBytes)(std::string_view(buf.data, buf.size))) return false;
    const char lastByte = buf.data[size - 1];
    source_ = buf.data;
    pugi::xml_parse_result r = doc_->load_buffer_inplace_own(buf.Release(), size, ParseOptions(keepWhiteSpaceText_),
                                                             pugi::encoding_utf8);
    std::optional<Failure> fail;
    std::string source;
    auto original = [&]() -> std::string_view {
        FileBuffer again;
        if (ReadFile(file, again) && again.size >= bom) source.assign(again.data + bom, again.size - bom);
        return source;
    };
    if (!r) {
        r.offset -= static_cast<std::ptrdiff_t>(bom);
        fail = Translate(r, original());
    } else if ((fail = CheckTopLevel(*doc_, size - bom, keepWhiteSpaceText_))) {
        if (fail->code != code::MissingRoot) {
            fail->offset -= bom;
            // Such a failure is located from the lines up to it: a log of many top-level elements
            // need not be read again in full.
            source = ReadThroughLine(file, bom, fail->offset);
            SkipToText(*fail, source);
        } else {
            SkipToText(*fail, original());
        }
    } else if (std::string name; FindDuplicateAttribute(doc_->document_element(), &f, &name,
                                                        options.sawTopChild ? &topChild : nullptr, true)) {
        f.offset -= bom;
        PointAtDuplicate(f, name, original());
        fail = f;
    }
    if (fail) {
        Fail(&error_, *fail, source, url);
        // The whole file parsed and only the second top-level element is at fault: the nodes can be
        // kept, once no element repeats an attribute (which the check above never came to).
        // In place pugixml ends the buffer with a NUL over its last byte, which markup allows for but
        // which would cut a text at the end: kept nodes must be those a copied buffer gives.
        const pugi::xml_node_type lastType = doc_->last_child().type();
        const bool lostNothing = (lastByte == '>' || IsSpace(lastByte)) && lastType != pugi::node_pcdata &&
                                 lastType != pugi::node_cdata;
        std::string repeated;
        const bool keep = keepSeveralRoots && r && fail->code == kMultipleRoots && lostNothing &&
                          !FindDuplicateAttribute(*doc_, &f, &repeated, nullptr, true);
        if (!keep) {
            doc_->reset();
            source_ = nullptr;
        }
        return false;
    }
    return true;
}

namespace {
bool LoadUtf8(pugi::xml_document& doc, ParseError& error, std::string_view s, const Text& url, unsigned options,
              const std::function<void(pugi::xml_node)>* topChild = nullptr) {
    if (std::optional<Failure> fail = ParseUtf8(doc, s, options, topChild)) {
        SkipToText(*fail, s);
        Fail(&error, *fail, s, url);
        doc.reset();
        return false;
    }
    return true;
}
}  // namespace

bool Document::LoadBytes(std::string_view bytes, const Text& url) {
    Encoding src = Encoding::Utf8;
    std::size_t bom = 0;
    Failure f{};
    if (!DetectEncoding(bytes, &src, &bom, &f)) {
        Fail(&error_, f, bytes, url);
        return false;
    }
    bytes.remove_prefix(bom);
    const unsigned options = ParseOptions(keepWhiteSpaceText_);
    if (src == Encoding::Utf8) return LoadUtf8(*doc_, error_, bytes, url, options);
    return LoadUtf8(*doc_, error_, ToUtf8Source(bytes, src), url, options);
}

bool Document::ParseInPlace(std::string bytes, const std::function<void(pugi::xml_node)>* topChild) {
    inPlace_ = std::move(bytes);
    const pugi::xml_parse_result r =
        doc_->load_buffer_inplace(inPlace_.data(), inPlace_.size(), ParseOptions(keepWhiteSpaceText_),
                                  pugi::encoding_utf8);
    Failure f{};
    std::string name;
    if (r && !CheckTopLevel(*doc_, inPlace_.size(), keepWhiteSpaceText_) &&
        !FindDuplicateAttribute(doc_->document_element(), &f, &name, topChild, true)) {
        source_ = inPlace_.data();
        return true;
    }
    doc_->reset();
    inPlace_ = std::string();
    return false;
}

bool Document::LoadBytesInPlace(std::string bytes, const std::function<std::string()>& again, const Text& url) {
    Encoding src = Encoding::Utf8;
    std::size_t bom = 0;
    Failure f{};
    // pugixml puts a NUL over the last byte, which only markup's closing '>' can spare.
    if (bytes.empty() || bytes.back() != '>' || !DetectEncoding(bytes, &src, &bom, &f) || src != Encoding::Utf8 ||
        bom != 0)
        return LoadBytes(bytes, url);
    return ParseInPlace(std::move(bytes)) || LoadBytes(again(), url);
}

bool Document::LoadUtf8Text(std::string_view utf8, const std::function<void(pugi::xml_node)>* topChild) {
    return LoadUtf8(*doc_, error_, utf8, Text(), ParseOptions(keepWhiteSpaceText_), topChild);
}

bool Document::LoadUtf8TextInPlace(std::string utf8, const std::function<std::string()>& again,
                                   const LoadOptions& options) {
    const std::function<void(pugi::xml_node)> seen = [&](pugi::xml_node e) {
        options.sawTopChild(Node(e.internal_object(), this));
    };
    const auto* topChild = options.sawTopChild ? &seen : nullptr;
    std::string_view text = utf8;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // As LoadBytesInPlace: only a closing '>' spares the last byte.
    if (text.size() != utf8.size() || text.empty() || text.back() != '>') return LoadUtf8Text(text, topChild);
    return ParseInPlace(std::move(utf8), topChild) || LoadUtf8Text(again(), topChild);
}

Node Document::DocumentNode() { return Node(doc_->internal_object(), this); }

Node Document::Root() {
    for (pugi::xml_node c = doc_->first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && c.internal_object() != scratch_) return Node(c.internal_object(), this);
    return Node();
}

namespace {
pugi::xml_node_struct* Scratch(pugi::xml_document& d, pugi::xml_node_struct*& scratch) {
    if (!scratch) scratch = d.append_child(pugi::node_element).internal_object();
    return scratch;
}
}  // namespace

Node Document::CreateElement(const Text& name) {
    pugi::xml_node n = P(Scratch(*doc_, scratch_)).append_child(U8(name).c_str());
    return Node(n.internal_object(), this);
}

Node Document::CreateTextNode(const Text& value) {
    pugi::xml_node n = P(Scratch(*doc_, scratch_)).append_child(pugi::node_pcdata);
    n.set_value(U8(value).c_str());
    return Node(n.internal_object(), this);
}

Node Document::CreateProcessingInstruction(const Text& target, const Text& data) {
    pugi::xml_node n = P(Scratch(*doc_, scratch_)).append_child(pugi::node_pi);
    n.set_name(U8(target).c_str());
    n.set_value(U8(data).c_str());
    return Node(n.internal_object(), this);
}

Node Document::CreateDeclaration(const Text& version) {
    // pugixml allows declaration nodes at the document level only, so a new one is a processing
    // instruction named xml, which prints the same and can wait in the scratch element.
    return CreateProcessingInstruction(u"xml", u"version=\"" + version + u"\"");
}

std::vector<Node> Document::ElementsByName(const Text& name) { return DocumentNode().ElementsByName(name); }

void Document::ReleaseChildrenBefore(const Node& parent, const Node& next) {
    pugi::xml_node p = P(parent.node_);
    if (!p || parent.doc_ != this) return;
    // Parsed in place, a node's names and texts lie in the bytes between its start and the start of
    // its next sibling, so those bytes serve only the removed children.
    std::ptrdiff_t from = -1;
    for (pugi::xml_node c = p.first_child(); c && c.internal_object() != next.node_;) {
        const pugi::xml_node after = c.next_sibling();
        if (c.internal_object() != scratch_) {
            if (from < 0) from = c.offset_debug();
            p.remove_child(c);
        }
        c = after;
    }
    const std::ptrdiff_t to = next.node_ ? P(next.node_).offset_debug() - 1 : -1;
    if (!source_ || from < 0 || to <= from) return;
    static const auto kPage = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(source_ + from) + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(source_ + to) & ~(kPage - 1);
    // Our own private memory: its pages come back as zeros if touched again, which nothing does.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

namespace {
using Out = std::function<void(std::string_view)>;

struct Forward : pugi::xml_writer {
    const Out& out;
    explicit Forward(const Out& o) : out(o) {}
    void write(const void* data, std::size_t size) override { out({static_cast<const char*>(data), size}); }
};

// Where more children of `parent` are written, before its child `before` (at its end when null).
struct Insertion {
    pugi::xml_node_struct* parent;
    pugi::xml_node_struct* before;
    const std::function<void()>& insert;
    std::vector<pugi::xml_node_struct*> path;  // `parent` and its ancestors
};

struct AppendTo : pugi::xml_writer {
    std::string& text;
    explicit AppendTo(std::string& t) : text(t) {}
    void write(const void* data, std::size_t size) override { text.append(static_cast<const char*>(data), size); }
};

// A run of siblings printed on a worker, as each prints on its own.
struct PrintRun : SiblingRun {
    std::string text;
    void Work() {
        text.clear();
        AppendTo w(text);
        for (pugi::xml_node_struct* c : nodes) pugi::xml_node(c).print(w, "", pugi::format_raw, pugi::encoding_utf8);
    }
};

// Prints nodes to `out` on the calling thread. An element on the insertion path, or one of many
// children, is printed child by child; past the first of many children, the rest are printed in
// runs on workers, handed to `out` here in order.
class Printer {
public:
    Printer(const Out& out, const Insertion* at) : out_(out), at_(at), walks_(gWalks) {}

    // A top-level node: the document element of many children is printed child by child too.
    void Top(pugi::xml_node n) {
        if (!at_ && n.type() == pugi::node_element && HasMany(n)) return ChildByChild(n);
        Print(n);
    }

private:
    void Print(pugi::xml_node n) {
        if (OnPath(n)) return ChildByChild(n);
        Forward w(out_);
        n.print(w, "", pugi::format_raw, pugi::encoding_utf8);
    }
    bool OnPath(pugi::xml_node n) const {
        return at_ && std::find(at_->path.begin(), at_->path.end(), n.internal_object()) != at_->path.end();
    }
    bool HasMany(pugi::xml_node n) const {
        std::size_t k = 0;
        for (pugi::xml_node c = n.first_child(); c && k < walks_.minChildren; c = c.next_sibling()) ++k;
        return k >= walks_.minChildren && k > 0;
    }
    void ChildByChild(pugi::xml_node n) {
        // The start tag as pugixml writes it: that of a copy without children, whose "/>" becomes ">".
        pugi::xml_document scratch;
        pugi::xml_node shallow = scratch.append_child(n.name());
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
            shallow.append_attribute(a.name()).set_value(a.value());
        std::string tag;
        AppendTo w(tag);
        shallow.print(w, "", pugi::format_raw, pugi::encoding_utf8);
        tag.replace(tag.size() - 2, 2, ">");
        out_(tag);
        const bool here = at_ && n.internal_object() == at_->parent;
        const auto before = [&](pugi::xml_node c) { return here && c.internal_object() == at_->before; };
        bool inserted = false;
        std::size_t seen = 0;
        for (pugi::xml_node c = n.first_child(); c;) {
            if (before(c)) {
                at_->insert();
                inserted = true;
            }
            if (seen < walks_.minChildren || OnPath(c)) {
                Print(c);
                ++seen;
                c = c.next_sibling();
                continue;
            }
            if (!runs_) runs_.emplace(walks_);
            // Up to the insertion's place or a node on its path, which are this thread's.
            c = runs_->All(c, [&](pugi::xml_node x) { return before(x) || OnPath(x); }, [&](PrintRun& r) {
                out_(r.text);
                return true;
            });
        }
        if (here && !inserted) at_->insert();  // at the end, also for a `before` that is no child of it
        out_(std::string("</") + n.name() + ">");
    }

    const Out& out_;
    const Insertion* at_;
    const ThreadedWalks walks_;
    std::optional<SiblingRuns<PrintRun>> runs_;
};
}  // namespace

void Document::SerializeUtf8(const Out& out) const { SerializeUtf8(out, Node(), Node(), {}); }

void Document::SerializeUtf8(const Out& out, const Node& parent, const Node& before,
                             const std::function<void()>& insert) const {
    std::optional<Insertion> at;
    if (parent && parent.Type() == NodeType::Element && insert) {
        at.emplace(Insertion{parent.node_, before.node_, insert, {}});
        for (pugi::xml_node n = P(parent.node_); n; n = n.parent()) at->path.push_back(n.internal_object());
    }
    Printer printer(out, at ? &*at : nullptr);
    for (pugi::xml_node c = doc_->first_child(); c; c = c.next_sibling()) {
        if (c.internal_object() == scratch_) continue;
        if (c.type() == pugi::node_declaration) {
            // The text form is not in the declared encoding any more; only version and standalone stay.
            std::string decl = "<?xml version=\"";
            pugi::xml_attribute v = c.attribute("version");
            decl += v ? v.value() : "1.0";
            decl += '"';
            if (pugi::xml_attribute sa = c.attribute("standalone")) {
                decl += " standalone=\"";
                decl += sa.value();
                decl += '"';
            }
            decl += "?>";
            out(decl);
            continue;
        }
        printer.Top(c);
    }
}

ThreadedWalks SetThreadedWalks(const ThreadedWalks& walks) {
    const ThreadedWalks before = gWalks;
    gWalks = walks;
    return before;
}

void AppendEscaped(std::string& out, std::string_view utf8, bool attribute) {
    // Bytes that may need more than themselves: the controls, '"', '&', '<' and '>'.
    static constexpr auto kMaybe = [] {
        std::array<bool, 256> t{};
        for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
        for (unsigned char c : {'"', '&', '<', '>'}) t[c] = true;
        return t;
    }();
    std::size_t plain = 0;  // start of the run not appended yet
    char code[] = "&#00;";
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (!kMaybe[c]) continue;
        const char* with = nullptr;
        switch (c) {
            case 0: out.append(utf8, plain, i - plain); return;
            case '&': with = "&amp;"; break;
            case '<': with = "&lt;"; break;
            case '>': with = attribute ? nullptr : "&gt;"; break;
            case '"': with = attribute ? "&quot;" : nullptr; break;
            default:
                // Control characters as numbers; a text keeps its tabs and line breaks.
                if (c < 0x20 && (attribute || (c != '\t' && c != '\n' && c != '\r'))) {
                    code[2] = static_cast<char>('0' + c / 10);
                    code[3] = static_cast<char>('0' + c % 10);
                    with = code;
                }
        }
        if (!with) continue;
        out.append(utf8, plain, i - plain);
        out += with;
        plain = i + 1;
    }
    out.append(utf8, plain, utf8.size() - plain);
}

std::string Document::SerializeUtf8() const {
    std::string text;
    SerializeUtf8([&](std::string_view part) { text.append(part); });
    return text;
}

Text Document::Serialize() const { return text::FromUtf8(SerializeUtf8()); }

bool ReadsAsUtf8(std::string_view fileBytes) {
    Encoding src = Encoding::Utf8;
    std::size_t bom = 0;
    Failure f{};
    return DetectEncoding(fileBytes, &src, &bom, &f) && src == Encoding::Utf8;
}

// ---- Reading in slices ----------------------------------------------------------------------------

namespace {
bool NameStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

constexpr std::size_t kMaxRootName = 256;

// The names of elements that stand as entries (children of the document element) and never inside
// one, as far as a slice showed them: a slice ends only before an entry's start tag.
struct EntryNames {
    std::vector<std::string> entries, nested;

    void Learn(pugi::xml_node element) {
        for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element) continue;
            Add(entries, c.name());
            for (pugi::xml_node d = c.first_child(); d;) {
                if (d.type() == pugi::node_element) Add(nested, d.name());
                if (d.first_child()) {
                    d = d.first_child();
                    continue;
                }
                while (d != c && !d.next_sibling()) d = d.parent();
                if (d == c) break;
                d = d.next_sibling();
            }
        }
    }
    // Whether `s` (past a '<') starts with the name of an entry.
    bool StartsEntry(std::string_view s) const {
        for (const std::string& n : entries) {
            if (s.size() <= n.size() || s.compare(0, n.size(), n) != 0) continue;
            const char after = s[n.size()];
            if (!IsSpace(after) && after != '>' && after != '/') continue;
            return std::find(nested.begin(), nested.end(), n) == nested.end();
        }
        return false;
    }

private:
    static void Add(std::vector<std::string>& to, std::string_view name) {
        if (to.size() < 64 && std::find(to.begin(), to.end(), name) == to.end()) to.emplace_back(name);
    }
};

// The last place in `s` past `from` where a slice may end: before an entry's start tag that follows
// the end of markup ('>', white space between). A place inside a comment, CDATA, a PI or an attribute
// value leaves that open at the slice's end, and one inside an entry leaves it unclosed: the slice's
// parse then fails. 0 when there is none.
std::size_t LastCut(std::string_view s, std::size_t from, const EntryNames& names) {
    std::size_t i = s.size();
    while (i > from) {
        const void* lt = memrchr(s.data() + from, '<', i - from);
        if (!lt) return 0;
        i = static_cast<std::size_t>(static_cast<const char*>(lt) - s.data());
        if (names.StartsEntry(s.substr(i + 1))) {
            std::size_t j = i;
            while (j > from && IsSpace(s[j - 1])) --j;
            if (j > from && s[j - 1] == '>') return i;
        }
    }
    return 0;
}

// The name of the document element when only a BOM, white space, PIs (the declaration among them)
// and comments come before it in `head`, and where its name starts; empty otherwise.
std::string_view RootNameOf(std::string_view head, std::size_t* at) {
    std::size_t i = head.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    for (;;) {
        while (i < head.size() && IsSpace(head[i])) ++i;
        const std::string_view rest = head.substr(i);
        std::size_t close = std::string_view::npos;
        if (rest.substr(0, 2) == "<?") close = rest.find("?>", 2), close = close == rest.npos ? close : close + 2;
        else if (rest.substr(0, 4) == "<!--") close = rest.find("-->", 4), close = close == rest.npos ? close : close + 3;
        else break;
        if (close == std::string_view::npos) return {};
        i += close;
    }
    if (i + 1 >= head.size() || head[i] != '<' || !NameStart(static_cast<unsigned char>(head[i + 1]))) return {};
    std::size_t end = i + 1;
    while (end < head.size() && !IsSpace(head[end]) && head[end] != '>' && head[end] != '/') ++end;
    if (end == head.size()) return {};
    *at = i + 1;
    return head.substr(i + 1, end - i - 1);
}

// The file's bytes a slice at a time: whole entries, cut where LastCut finds (pass one, which records
// the cuts) or where pass one cut (pass two). A slice is parsed in a copy of its own (CheckJob).
class Slicer {
public:
    Slicer(std::FILE* f, std::size_t sliceBytes)
        : f_(f), slice_(sliceBytes), cap_(2 * sliceBytes), buf_(new char[cap_]) {}

    // The next slice; false at the end or (pass one) when no cut is found in many slices.
    bool Next(char*& out, std::size_t& length, bool& last, std::vector<std::size_t>& cuts, bool recording,
              std::size_t from, const EntryNames& names) {
        std::memmove(Data(), Data() + taken_, size_ - taken_);
        size_ -= taken_;
        consumed_ += taken_;
        taken_ = 0;
        if (done_) return false;
        std::size_t want = slice_;
        for (;;) {
            while (!eof_ && size_ < want) Fill();
            std::size_t cut = 0;
            if (recording) {
                if (eof_) {
                    cut = size_;
                } else if ((cut = LastCut(std::string_view(Data(), size_), consumed_ == 0 ? from : 1, names)) == 0) {
                    if (want >= 64 * slice_) return false;
                    want *= 2;
                    continue;
                }
                if (!eof_) cuts.push_back(consumed_ + cut);
            } else {
                if (next_ < cuts.size()) {
                    cut = cuts[next_] - consumed_;
                    if (size_ < cut && !eof_) {
                        want = cut;
                        continue;
                    }
                }
                if (next_ >= cuts.size() || size_ < cut) {
                    while (!eof_) Fill();
                    cut = size_;
                } else {
                    ++next_;
                }
            }
            last = cut == size_ && eof_;
            done_ = last;
            taken_ = cut;
            out = Data();
            length = cut;
            return true;
        }
    }
    bool Failed() const { return std::ferror(f_) != 0; }

private:
    char* Data() { return buf_.get(); }
    void Fill() {
        if (size_ + slice_ > cap_) {
            const std::size_t cap = 2 * (size_ + slice_);
            std::unique_ptr<char[]> bigger(new char[cap]);
            std::memcpy(bigger.get(), Data(), size_);
            buf_ = std::move(bigger);
            cap_ = cap;
        }
        const std::size_t n = std::fread(Data() + size_, 1, slice_, f_);
        size_ += n;
        if (n == 0) eof_ = true;
    }
    std::FILE* f_;
    std::size_t slice_, cap_;
    std::unique_ptr<char[]> buf_;
    std::size_t size_ = 0, consumed_ = 0, taken_ = 0, next_ = 0;
    bool eof_ = false, done_ = false;
};

// Parses a slice wrapped so that it stands alone, where it lies: the first slice holds the document
// element's start tag and gets its end tag, the others get both; the nodes are those the parse of the
// whole file gives, as a slice ends between entries; the tags are written into the room before and
// after it (Room bytes each). Gives the wrapping element, or null when the slice does not parse so
// or holds anything beside it at the top (a second root, text) that the whole parse would not have.
class SliceParse {
public:
    // `root` empty: the slices are top-level nodes as they are, with nothing to wrap them.
    explicit SliceParse(std::string_view root)
        : open_(root.empty() ? std::string() : "<" + std::string(root) + ">"),
          close_(root.empty() ? std::string() : "</" + std::string(root) + ">") {}
    std::size_t Room() const { return close_.size() + 1; }

    // `elements` counts the top-level elements (top-level nodes only).
    pugi::xml_node Parse(pugi::xml_document& doc, char* slice, std::size_t length, bool first, bool last,
                         std::size_t& elements) const {
        if (open_.empty()) return ParseTopLevel(doc, slice, length, first, elements);
        char* begin = slice;
        std::size_t size = length;
        if (!first) {
            begin -= open_.size();
            std::memcpy(begin, open_.data(), open_.size());
            size += open_.size();
        }
        if (!last) {
            std::memcpy(slice + length, close_.data(), close_.size());
            size += close_.size();
        }
        if (!doc.load_buffer_inplace(begin, size, ParseOptions(false), pugi::encoding_utf8)) return pugi::xml_node();
        pugi::xml_node element;
        for (pugi::xml_node c = doc.first_child(); c; c = c.next_sibling()) {
            switch (c.type()) {
                case pugi::node_element:
                    if (element) return pugi::xml_node();
                    element = c;
                    break;
                case pugi::node_declaration:
                case pugi::node_pi:
                case pugi::node_comment:
                    // Before the document element in the first slice, after it in the last.
                    if (element ? !last : !first) return pugi::xml_node();
                    break;
                default: return pugi::xml_node();
            }
        }
        if (!element || (!last && element != doc.last_child())) return pugi::xml_node();
        return element;
    }
    // Top-level nodes: elements, comments and PIs, the declaration only first; the document node, or
    // null.
    pugi::xml_node ParseTopLevel(pugi::xml_document& doc, char* slice, std::size_t length, bool first,
                                 std::size_t& elements) const {
        if (!doc.load_buffer_inplace(slice, length, ParseOptions(false), pugi::encoding_utf8)) return pugi::xml_node();
        for (pugi::xml_node c = doc.first_child(); c; c = c.next_sibling()) {
            switch (c.type()) {
                case pugi::node_element: ++elements; break;
                case pugi::node_pi:
                case pugi::node_comment: break;
                case pugi::node_declaration:
                    if (first && c == doc.first_child()) break;
                    return pugi::xml_node();
                default: return pugi::xml_node();
            }
        }
        return doc;
    }

private:
    std::string open_, close_;
};

// Pass one's check of a slice (its parse, what stands at its top, repeated attributes), on a copy of
// its bytes, so that several slices are checked at once while the file is read on.
struct CheckJob {
    std::string bytes;  // room, the slice, room
    std::size_t length = 0;
    bool first = false, last = false;
    pugi::xml_document doc;
    pugi::xml_node element;
    std::size_t elements = 0;
    std::string notes;
    bool ok = false;
    bool parseOnly = false;  // pass two: the parse alone, the slice checked already

    char* Slice(std::size_t room) { return bytes.data() + room; }
    void Run(const SliceParse& shape, std::size_t room, const SlicedReading& reading,
             const std::function<void(pugi::xml_node, std::string&)>& note,
             const std::function<void(pugi::xml_node, std::string&)>& prepare) {
        ok = false;
        element = pugi::xml_node();
        elements = 0;
        notes.clear();
        try {
            char* slice = Slice(room);
            if (parseOnly) {
                element = shape.Parse(doc, slice, length, first, last, elements);
                ok = static_cast<bool>(element);
                if (ok && reading.prepareEntry)
                    for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling())
                        if (reading.topLevel || c.type() == pugi::node_element) prepare(c, notes);
                return;
            }
            if (reading.sawSlice && !reading.sawSlice(std::string_view(slice, length))) return;
            // Parsed in place, the file's last byte gives way to a NUL (a Load keeps several roots
            // only when that loses nothing).
            if (reading.topLevel && last && !(slice[length - 1] == '>' || IsSpace(slice[length - 1]))) return;
            element = shape.Parse(doc, slice, length, first, last, elements);
            Failure fail{};
            std::string repeated;
            if (!element || FindDuplicateAttribute(element, &fail, &repeated)) return;
            // Looked at while the tree is in this thread's cache.
            if (reading.noteEntry)
                for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling())
                    if (c.type() == pugi::node_element) note(c, notes);
            ok = true;
        } catch (...) {
            ok = false;
        }
    }
};

// Workers that run CheckJobs (checks in pass one, parses in pass two) in the order they are given;
// the caller takes the results in that order.
class Checker {
public:
    Checker(const SliceParse& shape, const SlicedReading& reading,
            const std::function<void(pugi::xml_node, std::string&)>& note,
            const std::function<void(pugi::xml_node, std::string&)>& prepare)
        : room_(shape.Room()),
          work_([shape = &shape, room = room_, reading = &reading, note = &note, prepare = &prepare](CheckJob& j) {
              j.Run(*shape, room, *reading, *note, *prepare);
          }) {}
    // A copy of the slice to check (or only parse), in a finished job's storage when there is one.
    void Give(const char* slice, std::size_t length, bool first, bool last, bool parseOnly) {
        CheckJob& job = work_.Next();
        job.bytes.resize(room_ + length + room_);
        std::memcpy(job.Slice(room_), slice, length);
        job.length = length;
        job.first = first;
        job.last = last;
        job.parseOnly = parseOnly;
        work_.Give();
    }
    bool Full() const { return work_.Full(); }
    bool Empty() const { return work_.Empty(); }
    // The oldest job, once checked; it stays the caller's until Done.
    CheckJob& Oldest() { return work_.Oldest(); }
    void Done() { work_.Done(); }

private:
    std::size_t room_;
    InOrder<CheckJob> work_;
};
}  // namespace

SlicedResult ReadInSlices(const std::filesystem::path& file, const SlicedReading& reading, ParseError* error) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || !std::filesystem::is_regular_file(file, ec) || size < 2 * reading.sliceBytes) return SlicedResult::NotSliced;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(file.c_str(), "rb"), &std::fclose);
    if (!f) return SlicedResult::NotSliced;

    Document holder;  // the nodes handed out belong to it
    pugi::xml_document& doc = *holder.doc_;
    std::string root;
    std::vector<std::size_t> cuts;
    std::size_t rootAt = 0;
    EntryNames names;
    const std::function<void(pugi::xml_node, std::string&)> note = [&](pugi::xml_node e, std::string& notes) {
        reading.noteEntry(Node(e.internal_object(), &holder), notes);
    };
    const std::function<void(pugi::xml_node, std::string&)> prepare = [&](pugi::xml_node e, std::string& prepared) {
        reading.prepareEntry(Node(e.internal_object(), &holder), prepared);
    };
    {
        std::string head(std::max<std::size_t>(reading.sliceBytes, 1 << 16), '\0');
        head.resize(std::fread(head.data(), 1, head.size(), f.get()));
        if (!ReadsAsUtf8(head)) return SlicedResult::NotSliced;
        if (!reading.topLevel) {
            root = std::string(RootNameOf(head, &rootAt));
            if (root.empty() || root.size() > kMaxRootName) return SlicedResult::NotSliced;
        }
        // The entries' names from the head's partial tree (its parse stops where the head is cut).
        doc.load_buffer_inplace(head.data(), head.size(), ParseOptions(false), pugi::encoding_utf8);
        names.Learn(reading.topLevel ? pugi::xml_node(doc) : doc.document_element());
        doc.reset();
        std::rewind(f.get());
    }
    SliceParse parse(root);
    char* slice = nullptr;
    std::size_t length = 0;
    bool last = false, first = true;
    {
        Slicer slicer(f.get(), reading.sliceBytes);
        std::size_t elements = 0;
        bool ok = true;
        Checker checker(parse, reading, note, prepare);
        // The slices' notes are shown in order, once each slice is checked.
        const auto take = [&] {
            CheckJob& j = checker.Oldest();
            ok = ok && j.ok;
            if (ok && reading.seeNotes) reading.seeNotes(j.notes);
            elements += j.elements;
            checker.Done();
        };
        // The first cut is looked for past the document element's name (its start tag must be whole
        // before it, which the parse tells).
        while (ok && slicer.Next(slice, length, last, cuts, true, rootAt + 1, names)) {
            if (first && last) return SlicedResult::NotSliced;
            checker.Give(slice, length, first, last, false);
            while (ok && checker.Full()) take();
            first = false;
            if (last) break;
        }
        while (ok && !checker.Empty()) take();
        if (!ok || !last || slicer.Failed() || (reading.topLevel && elements == 0)) return SlicedResult::NotSliced;
    }
    doc.reset();
    if (reading.beforeReading) reading.beforeReading();

    // Pass two: the slices are parsed ahead on the workers too, and read here in order.
    std::rewind(f.get());
    Slicer slicer(f.get(), reading.sliceBytes);
    Checker parser(parse, reading, note, prepare);
    bool ok = true;
    const auto read = [&] {
        CheckJob& j = parser.Oldest();
        ok = ok && j.ok;
        if (ok && reading.seePrepared) reading.seePrepared(j.notes);
        if (ok)
            for (pugi::xml_node c = j.element.first_child(); c; c = c.next_sibling())
                if ((reading.topLevel || c.type() == pugi::node_element) && reading.readEntry)
                    reading.readEntry(Node(c.internal_object(), &holder));
        parser.Done();
    };
    last = false;
    first = true;
    bool all = false;
    while (ok && slicer.Next(slice, length, last, cuts, false, 0, names)) {
        parser.Give(slice, length, first, last, true);
        while (ok && parser.Full()) read();
        first = false;
        if (last) {
            all = true;
            break;
        }
    }
    while (ok && !parser.Empty()) read();
    if (ok && all && !slicer.Failed()) return SlicedResult::Read;
    if (error) {
        *error = ParseError{};
        error->errorCode = code::InternalError;
        error->reason = u"The file changed while it was read.";
        error->url = text::FromUtf8(file.string());
    }
    return SlicedResult::Failed;
}

}  // namespace ombrisk::xml
