#include <fmt/format.h>

#include "Cli.hpp"
#include "platform/settings.hpp"
#include "platform/text.hpp"

namespace ombrisk::host {

namespace {
const Text kApp = u"Ombrisk";
const Text kSection = u"Settings";
}  // namespace

int RunSettings(CliContext& ctx, const std::vector<std::string>& args) {
    if (args.empty()) {
        for (const auto& [key, value] : settings::GetAllSettings(kApp, kSection))
            ctx.out << text::S(key) << "=" << text::S(value) << "\n";
        return kExitOk;
    }
    const Text key = text::U(args[0]);
    if (key.empty() || key.find_first_of(u"=[]\r\n") != Text::npos)
        throw UsageError(fmt::format("\"{}\" cannot be a setting's name", args[0]));
    if (args.size() == 1) {
        for (const auto& [k, value] : settings::GetAllSettings(kApp, kSection)) {
            if (text::EqualsNoCase(k, key)) {
                ctx.out << text::S(value) << "\n";
                return kExitOk;
            }
        }
        ctx.Fail(fmt::format("{}: not set (stored in {})", args[0], settings::ConfigFile(kApp).string()));
        return ctx.ExitCode();
    }
    settings::SaveSetting(kApp, kSection, key, text::U(args[1]));
    return kExitOk;
}

int RunConfigure(CliContext& ctx, const std::string& library) {
    const LoadedLibrary* lib = ctx.Plugins().Find(library);
    if (!lib) throw UsageError(fmt::format("no plug-in library \"{}\" is loaded (see: ombrisk plugins)", library));
    auto& toolkit = ctx.Toolkit();
    // Configure shows its form modeless and returns at once: answer it while it is being shown.
    toolkit.SetImmediate(true);
    const int unansweredBefore = toolkit.Unanswered();
    try {
        lib->main->Configure();
    } catch (const Error& e) {
        toolkit.SetImmediate(false);
        if (e.number == err::NotSupported) {
            ctx.Fail(fmt::format("{}: the plug-in has no settings", lib->library));
        } else {
            ctx.Fail(fmt::format("{}: Configure failed: {}", lib->library, DescribeError(e)));
        }
        return ctx.ExitCode();
    }
    toolkit.SetImmediate(false);
    while (toolkit.HasPending()) toolkit.DoEvents();
    if (toolkit.Unanswered() != unansweredBefore) ctx.Fail(fmt::format("{}: nothing was changed", lib->library));
    return ctx.ExitCode();
}

}  // namespace ombrisk::host
