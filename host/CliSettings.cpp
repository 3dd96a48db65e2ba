/*
 * Lists, reads and stores the plug-ins' settings, and runs a plug-in's own settings form.
 * RunSettings goes by the number of arguments: none lists, one prints a value, two store one. Keys
 * are matched without regard to case against one table and the store; reading also accepts a
 * stored key the table lacks, while writing does not. RunConfigure bypasses the table and lets the
 * toolkit answer the form that the library's Configure shows.
 */
#include <optional>

#include <fmt/format.h>

#include "Cli.hpp"
#include "platform/settings.hpp"
#include "platform/text.hpp"

namespace ombrisk::host {

namespace {
const Text kApp = u"Ombrisk";
const Text kSection = u"Settings";

// The keys the plug-ins read from the store, with the value that applies while none is stored.
struct Known {
    // SaveSetting writes this exact spelling, so changing one, even "MaxLenght", would orphan the
    // values already stored under it.
    const char* key;
    // Only shown, never saved; it must not be null, since the listing reads its first character.
    const char* byDefault;
    const char* meaning;
};
constexpr Known kKnown[] = {
    {"MaxLenght", "-1", "MessengerPlus export: longest sender name in an entry (-1: whole)"},
    {"MessageTime", "1", "MessengerPlus export: time stamp before each entry (1 on)"},
    {"PrimaryUserEmail", "", "MSN Messenger reader: your e-mail address"},
    {"PrimaryUserNick", "", "MSN Messenger reader: the part of your nickname that never changes"},
    {"SaveEvents", "1", "MessengerPlus export: events as entries too (1 on)"},
    {"WordWrap", "1", "MessengerPlus export: lines broken at 70 characters (1 on)"},
};

const Known* Find(const Text& key) {
    for (const Known& k : kKnown)
        if (text::EqualsNoCase(text::U(k.key), key)) return &k;
    return nullptr;
}

// An empty optional means not stored, which differs from a stored empty text.
std::optional<Text> Stored(const Text& key) {
    for (const auto& [k, value] : settings::GetAllSettings(kApp, kSection))
        if (text::EqualsNoCase(k, key)) return value;
    return std::nullopt;
}

// Starting at 3, `best` admits only keys at most two edits away: "WordWrp" is one from "WordWrap"
// and brings it up. On a tie the earlier key stays.
[[noreturn]] void Unknown(const std::string& key) {
    std::string known;
    const Known* nearest = nullptr;
    std::size_t best = 3;
    for (const Known& k : kKnown) {
        known += (known.empty() ? "" : ", ") + std::string(k.key);
        if (const std::size_t d = EditDistance(key, k.key); d < best) best = d, nearest = &k;
    }
    throw UsageError(fmt::format("no plug-in reads a setting \"{}\"{} (they read: {})", key,
                                 nearest ? fmt::format("; did you mean \"{}\"?", nearest->key) : "", known));
}
}  // namespace

int RunSettings(CliContext& ctx, const std::vector<std::string>& args) {
    if (args.empty()) {
        // Every key the plug-ins read, with what is stored and what applies without it; then what is
        // stored that nothing reads.
        for (const Known& k : kKnown) {
            // With nothing stored, WordWrap is listed as "WordWrap=1  (not set, default 1; ...",
            // with 0 stored as "WordWrap=0  (default 1; ...".
            const std::optional<Text> value = Stored(text::U(k.key));
            ctx.out << fmt::format("{}={}  ({}default {}; {})\n", k.key, value ? text::S(*value) : std::string(k.byDefault),
                                   value ? "" : "not set, ", *k.byDefault ? k.byDefault : "empty", k.meaning);
        }
        for (const auto& [key, value] : settings::GetAllSettings(kApp, kSection))
            if (!Find(key)) ctx.out << fmt::format("{}={}  (read by no plug-in)\n", text::S(key), text::S(value));
        return kExitOk;
    }
    const Text key = text::U(args[0]);
    const Known* known = Find(key);
    if (args.size() == 1) {
        // What applies: the stored value (whoever stored it), else the default.
        const std::optional<Text> value = Stored(key);
        // Past this check a missing value implies a known key, so the default can be read without
        // a test.
        if (!value && !known) Unknown(args[0]);
        ctx.out << (value ? text::S(*value) : std::string(known->byDefault)) << "\n";
        return kExitOk;
    }
    if (!known) Unknown(args[0]);
    // Saved under the table's spelling: "wordwrap" is stored as "WordWrap".
    settings::SaveSetting(kApp, kSection, text::U(known->key), text::U(args[1]));
    return kExitOk;
}

int RunConfigure(CliContext& ctx, const std::string& library) {
    const LoadedLibrary* lib = ctx.Plugins().Find(library);
    if (!lib) throw UsageError(fmt::format("no plug-in library \"{}\" is loaded (see: ombrisk plugins)", library));
    auto& toolkit = ctx.Toolkit();
    // Configure shows its form modeless and returns at once: answer it while it is being shown.
    toolkit.SetImmediate(true);
    // The toolkit's count may not start at zero, so only a change during this call matters.
    const int unansweredBefore = toolkit.Unanswered();
    try {
        lib->main->Configure();
    } catch (const Error& e) {
        // Immediate mode must end on this path too, before the early return.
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
