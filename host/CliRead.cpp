#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "Cli.hpp"
#include "HostFileOperation.hpp"
#include "platform/datetext.hpp"
#include "platform/diagnostics.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/text.hpp"

namespace ombrisk::host {

namespace {
// Every problem with an input goes through the diagnostics sink, which the CLI prints and the window lists.
void Failed(const std::string& file, const std::string& what) {
    diag::Report({file, 0, {}, text::U(what), std::nullopt, diag::Severity::Error});
}

bool ExtensionFits(LogParser& p, const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    return !ext.empty() && text::EqualsNoCase(p.FileExtension(), text::U(ext));
}

// The parser of a file, by its first bytes: the first registered parser whose extension fits and
// that recognises them (one that cannot tell counts by its extension alone), else the first that
// recognises them whatever the extension. Nothing: the file is not a chat log.
std::shared_ptr<LogParser> ParserForFile(MainObject& main, const std::filesystem::path& file, std::string_view head) {
    std::shared_ptr<LogParser> byContent;
    for (const auto& p : main.Parsers()) {
        if (!p) continue;
        const std::optional<bool> recognised = p->Recognises(head);
        if (ExtensionFits(*p, file) && recognised.value_or(true)) return p;
        if (!byContent && recognised.value_or(false)) byContent = p;
    }
    return byContent;
}

// Up to LogParser::kHeadSize first bytes of the file.
std::string HeadOf(const std::filesystem::path& file) {
    std::string head(LogParser::kHeadSize, '\0');
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    head.resize(got);
    return head;
}

struct Input {
    std::string name;
    bool named = false;  // given on the command line, not found in a folder
};

// The files below `folder`, in path order; links are followed, a link back into a folder being
// walked (a loop) or to one already walked is reported and passed over, as is what cannot be read.
void Walk(CliContext& ctx, const std::filesystem::path& folder, std::set<std::pair<dev_t, ino_t>>& seen,
          std::vector<Input>& out) {
    std::error_code ec;
    std::vector<std::filesystem::path> entries;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) {
        ctx.Fail(fmt::format("{}: cannot read the folder: {}; passed over", folder.string(), ec.message()));
        return;
    }
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) {
            ctx.Fail(fmt::format("{}: cannot read the folder to its end: {}", folder.string(), ec.message()));
            break;
        }
        entries.push_back(it->path());
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        struct stat st {};
        if (::stat(entry.c_str(), &st) != 0) {
            struct stat lst {};
            if (::lstat(entry.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode))
                ctx.Note(fmt::format("{}: warning: a link to nothing ({}); passed over", entry.string(), std::strerror(errno)));
            else
                ctx.Fail(fmt::format("{}: cannot read: {}; passed over", entry.string(), std::strerror(errno)));
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (!seen.insert({st.st_dev, st.st_ino}).second) {
                ctx.Note(fmt::format("{}: warning: a link to a folder read already (a loop, or a second way in); "
                                     "passed over", entry.string()));
                continue;
            }
            Walk(ctx, entry, seen, out);
        } else if (S_ISREG(st.st_mode)) {
            out.push_back({entry.string(), false});
        }
    }
}

std::vector<Input> Expand(CliContext& ctx, const std::vector<std::string>& files) {
    std::vector<Input> inputs;
    std::set<std::pair<dev_t, ino_t>> seen;
    for (const std::string& name : files) {
        struct stat st {};
        if (::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            seen.insert({st.st_dev, st.st_ino});
            Walk(ctx, name, seen, inputs);
        } else {
            inputs.push_back({name, true});
        }
    }
    return inputs;
}

// "a, b, c and 4 more"
std::string Listed(const std::vector<std::string>& names) {
    constexpr std::size_t kShown = 5;
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < kShown; ++i) out += (i ? ", " : "") + names[i];
    if (names.size() > kShown) out += fmt::format(" and {} more", names.size() - kShown);
    return out;
}

}  // namespace

void ReadInputs(CliContext& ctx, const std::shared_ptr<Container>& container, const std::optional<std::string>& from,
                const std::vector<std::string>& files, ReadState* state) {
    std::shared_ptr<LogParser> chosen;
    if (from) {
        chosen = FindRegistered(ctx.Main().Parsers(), text::U(*from), [](LogParser& p) { return p.ParserName(); });
        if (!chosen) throw UsageError(fmt::format("no parser under the key \"{}\" (see: ombrisk plugins)", *from));
    }
    ReadState local;
    std::set<LogParser*>& initialized = (state ? state : &local)->initialized;
    const std::vector<Input> inputs = Expand(ctx, files);
    const bool showProgress = inputs.size() > 1;
    std::vector<std::string> skipped;  // files found in folders that are not chat logs
    std::size_t done = 0;
    for (const Input& input : inputs) {
        const std::string& name = input.name;
        if (state && state->beforeFile && !state->beforeFile(done, inputs.size(), name)) break;
        if (showProgress) ctx.Progress().Show(static_cast<std::int64_t>(done), static_cast<std::int64_t>(inputs.size()), name);
        ++done;
        const std::filesystem::path file(name);
        if (files::IsTemporaryName(file.filename().string())) {
            // Half of a write that was cut off: reading it would bring back an unfinished copy.
            if (input.named) ctx.Fail(fmt::format("{}: a temporary file of an interrupted ombrisk run, not a log; passed over", name));
            continue;
        }
        std::shared_ptr<LogParser> parser = chosen;
        if (!parser) {
            try {
                files::CheckReadable(file);
            } catch (const Error& e) {
                Failed(name, "cannot read the file: " + DescribeError(e));
                continue;
            }
            parser = ParserForFile(ctx.Main(), file, HeadOf(file));
        }
        if (!parser) {
            if (input.named)
                Failed(name, "not a chat log: no reader recognises its content (choose one with --from KEY)");
            else
                skipped.push_back(name);
            continue;
        }
        const std::string key = text::S(parser->ParserName());
        const bool byPath = parser->ParserHandleIO() || dynamic_cast<OpensFileItself*>(parser.get()) != nullptr;
        std::string bytes;
        try {
            // A parser that opens the file itself is handed only paths that can be opened, so a missing
            // file is reported alike for every parser.
            if (!byPath)
                bytes = files::ReadAll(file);
            else if (chosen)
                files::CheckReadable(file);  // otherwise checked before its head was read
        } catch (const Error& e) {
            Failed(name, "cannot read the file: " + DescribeError(e));
            continue;
        }
        if (state && state->instead && state->instead(*parser, name)) continue;
        // Asked once per run: the primary user form would otherwise come back for every file.
        if (initialized.insert(parser.get()).second) {
            try {
                parser->ParserInitialize();
            } catch (const Error& e) {
                if (e.number != err::NotSupported) {
                    Failed(name, fmt::format("{} could not start: {}", key, DescribeError(e)));
                    continue;
                }
            }
        }
        // The reader reports what it could not read here; an error among its reports fails the input.
        diag::FileScope scope(name);
        try {
            LogData data;
            std::optional<std::string> ansi;  // an ANSI file's text as UTF-8, for a parser that reads it
            auto decode = [&] {
                if (byPath) {
                    data = LogPath{text::U(name)};
                    return;
                }
                if (ansi)
                    data = text::FromUtf8(*ansi);  // the bytes are gone; the same text
                else if (parser->ParserDeliverString())
                    data = text::DecodeAuto(bytes);
                else
                    data = Bytes(bytes.begin(), bytes.end());
                std::string().swap(bytes);  // the parse needs only the decoded copy
            };
            // A parser that reads UTF-8 itself reads a file stored so from its bytes: no UTF-16 copy.
            auto* utf8Parser = parser->ParserDeliverString() && !byPath
                                   ? dynamic_cast<Utf8Parser*>(parser.get())
                                   : nullptr;
            std::optional<std::string_view> utf8 = utf8Parser ? StoredUtf8(bytes) : std::nullopt;
            // A file in the ANSI code page as well, converted to UTF-8 (about its size) for it.
            if (utf8Parser && !utf8 && (ansi = AnsiAsUtf8(bytes))) {
                std::string().swap(bytes);
                utf8 = *ansi;
            }
            if (!utf8) decode();
            auto log = container->NewLog(text::U(name));
            const std::int32_t before = container->Sessions().Count();
            datetext::TakeFileLocale();
            // What the reader is done with goes back as it reads on: the bytes and the model it
            // fills do not peak together.
            ReadBytesRelease release(utf8 ? *utf8 : std::string_view());
            std::optional<memory::HeapAhead> ahead;
            if (IsLarge(file, bytes.size())) ahead.emplace();
            if (!utf8 || !utf8Parser->ParseUtf8(*utf8, log, std::ref(release))) {
                if (release.Released())
                    throw Error(err::InvalidProcedureCall, u"ombrisk", u"the reader gave up on a text it had begun to read");
                if (utf8) decode();
                parser->ParseDocument(data, log);
            }
            std::string().swap(bytes);
            if (datetext::Detecting()) {
                const std::string locale = datetext::TakeFileLocale();
                if (!locale.empty())
                    for (std::int32_t i = before + 1; i <= container->Sessions().Count(); ++i)
                        ctx.ReadIn(container->Sessions().Item(i).get(), locale);
            }
        } catch (const Error& e) {
            // A reader that reported where its failure lies has told it already.
            if (!scope.Told(e)) Failed(name, fmt::format("{} failed: {}", key, DescribeError(e)));
        } catch (const std::bad_alloc&) {
            Failed(name, fmt::format("{} failed: error {} (ombrisk): Out of memory", key, err::OutOfMemory));
        } catch (const std::exception& e) {
            Failed(name, fmt::format("{} failed: {}", key, e.what()));
        }
    }
    if (showProgress) ctx.Progress().Clear();
    if (!skipped.empty())
        ctx.Note(fmt::format("skipped {} file{} that {} not chat logs: {}", skipped.size(), skipped.size() == 1 ? "" : "s",
                             skipped.size() == 1 ? "is" : "are", Listed(skipped)));
}

}  // namespace ombrisk::host
