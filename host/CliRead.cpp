#include <fstream>
#include <set>

#include <fmt/format.h>

#include "Cli.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace ombrisk::host {

namespace {
std::shared_ptr<LogParser> ParserForFile(MainObject& main, const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    if (ext.empty()) return nullptr;
    for (const auto& p : main.Parsers())
        if (p && text::EqualsNoCase(p->FileExtension(), text::U(ext))) return p;
    return nullptr;
}

bool Readable(const std::filesystem::path& file, std::string& why) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        why = fmt::format("error {} (ombrisk): File not found: {}", err::FileNotFound, file.string());
        return false;
    }
    if (std::filesystem::is_directory(file, ec)) {
        why = fmt::format("error {} (ombrisk): Path/File access error: {} is a folder", err::PathFileAccess, file.string());
        return false;
    }
    std::ifstream probe(file, std::ios::binary);
    if (!probe) {
        why = fmt::format("error {} (ombrisk): Permission denied: {}", err::PermissionDenied, file.string());
        return false;
    }
    return true;
}
}  // namespace

void ReadInputs(CliContext& ctx, const std::shared_ptr<Container>& container, const std::optional<std::string>& from,
                const std::vector<std::string>& files) {
    std::shared_ptr<LogParser> chosen;
    if (from) {
        chosen = FindRegistered(ctx.Main().Parsers(), text::U(*from), [](LogParser& p) { return p.ParserName(); });
        if (!chosen) throw UsageError(fmt::format("no parser under the key \"{}\" (see: ombrisk plugins)", *from));
    }
    std::set<LogParser*> initialized;
    const bool showProgress = files.size() > 1;
    std::size_t done = 0;
    for (const std::string& name : files) {
        if (showProgress) ctx.Progress().Show(static_cast<std::int64_t>(done), static_cast<std::int64_t>(files.size()), name);
        ++done;
        const std::filesystem::path file(name);
        auto parser = chosen ? chosen : ParserForFile(ctx.Main(), file);
        if (!parser) {
            ctx.Fail(fmt::format("{}: no parser reads files with this extension (choose one with --from KEY)", name));
            continue;
        }
        const std::string key = text::S(parser->ParserName());
        std::string why;
        if (!Readable(file, why)) {
            ctx.Fail(fmt::format("{}: {}", name, why));
            continue;
        }
        // Asked once per run: the primary user form would otherwise come back for every file.
        if (initialized.insert(parser.get()).second) {
            try {
                parser->ParserInitialize();
            } catch (const Error& e) {
                if (e.number != err::NotSupported) {
                    ctx.Fail(fmt::format("{}: {} could not start: {}", name, key, DescribeError(e)));
                    continue;
                }
            }
        }
        const int criticalBefore = ctx.Toolkit().CriticalMessages();
        try {
            LogData data;
            if (parser->ParserHandleIO()) {
                data = text::U(name);
            } else {
                std::string bytes = files::ReadAll(file);
                if (parser->ParserDeliverString())
                    data = text::DecodeAuto(bytes);
                else
                    data = Bytes(bytes.begin(), bytes.end());
            }
            auto log = container->NewLog(text::U(name));
            parser->ParseDocument(data, log);
        } catch (const Error& e) {
            ctx.Fail(fmt::format("{}: {} failed: {}", name, key, DescribeError(e)));
            continue;
        } catch (const std::bad_alloc&) {
            ctx.Fail(fmt::format("{}: {} failed: error {} (ombrisk): Out of memory", name, key, err::OutOfMemory));
            continue;
        } catch (const std::exception& e) {
            ctx.Fail(fmt::format("{}: {} failed: {}", name, key, e.what()));
            continue;
        }
        if (ctx.Toolkit().CriticalMessages() != criticalBefore)
            ctx.Fail(fmt::format("{}: {} could not read the file (see the message above)", name, key));
    }
    if (showProgress) ctx.Progress().Clear();
}

}  // namespace ombrisk::host
