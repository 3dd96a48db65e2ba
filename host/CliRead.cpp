#include <set>

#include <fmt/format.h>

#include "Cli.hpp"
#include "platform/diagnostics.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace ombrisk::host {

namespace {
// Every problem with an input goes through the diagnostics sink, which the CLI prints and the window lists.
void Failed(const std::string& file, const std::string& what) {
    diag::Report({file, 0, {}, text::U(what), std::nullopt, diag::Severity::Error});
}

std::shared_ptr<LogParser> ParserForFile(MainObject& main, const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    if (ext.empty()) return nullptr;
    for (const auto& p : main.Parsers())
        if (p && text::EqualsNoCase(p->FileExtension(), text::U(ext))) return p;
    return nullptr;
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
    const bool showProgress = files.size() > 1;
    std::size_t done = 0;
    for (const std::string& name : files) {
        if (state && state->beforeFile && !state->beforeFile(done, files.size(), name)) break;
        if (showProgress) ctx.Progress().Show(static_cast<std::int64_t>(done), static_cast<std::int64_t>(files.size()), name);
        ++done;
        const std::filesystem::path file(name);
        if (files::IsTemporaryName(file.filename().string())) {
            // Half of a write that was cut off: reading it would bring back an unfinished copy.
            ctx.Fail(fmt::format("{}: a temporary file of an interrupted ombrisk run, not a log; passed over", name));
            continue;
        }
        auto parser = chosen ? chosen : ParserForFile(ctx.Main(), file);
        if (!parser) {
            Failed(name, "no parser reads files with this extension (choose one with --from KEY)");
            continue;
        }
        const std::string key = text::S(parser->ParserName());
        std::string bytes;
        try {
            // A parser that opens the file itself is handed only paths that can be opened, so a missing
            // file is reported alike for every parser.
            if (parser->ParserHandleIO())
                files::CheckReadable(file);
            else
                bytes = files::ReadAll(file);
        } catch (const Error& e) {
            Failed(name, "cannot read the file: " + DescribeError(e));
            continue;
        }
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
            if (parser->ParserHandleIO()) {
                data = LogPath{text::U(name)};
            } else {
                if (parser->ParserDeliverString())
                    data = text::DecodeAuto(bytes);
                else
                    data = Bytes(bytes.begin(), bytes.end());
                std::string().swap(bytes);  // the parse needs only the decoded copy
            }
            auto log = container->NewLog(text::U(name));
            parser->ParseDocument(data, log);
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
}

}  // namespace ombrisk::host
