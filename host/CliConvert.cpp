#include <fmt/format.h>

#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "Cli.hpp"
#include "HeldTargets.hpp"
#include "HostFileOperation.hpp"
#include "TargetName.hpp"
#include "TargetSessions.hpp"
#include "platform/datetext.hpp"
#include "platform/files.hpp"
#include "platform/settings.hpp"
#include "platform/text.hpp"
#include "platform/ui.hpp"

namespace ombrisk::host {

namespace {

// A session is written in the locale its file was read in, when each file chose its own.
class WrittenIn {
public:
    explicit WrittenIn(const std::string& locale) : on_(!locale.empty()) {
        if (on_) datetext::SetLocale(locale);
    }
    ~WrittenIn() {
        if (on_) datetext::SetLocale("auto");
    }
    WrittenIn(const WrittenIn&) = delete;
    WrittenIn& operator=(const WrittenIn&) = delete;

private:
    bool on_;
};
// Exporters get paths as text: a path whose bytes are not UTF-8 would reach them as another path,
// and a merging exporter would then take the real target for a new one and replace it.
bool SurvivesAsText(const std::filesystem::path& path, const Text& asText) { return text::S(asText) == path.string(); }

std::string SessionLabel(std::int32_t index, const SessionPtr& s) {
    return fmt::format("session {} ({})", index, text::S(datetext::Format(s->SessionDate())));
}

// Runs `step` and reports its failure; `onFailure` runs before the report, `after` ends it.
template <class Step, class OnFailure>
bool Reported(CliContext& ctx, const std::filesystem::path& target, const std::string& what, Step step,
              OnFailure onFailure, const std::string& after) {
    try {
        step();
        return true;
    } catch (const Error& e) {
        onFailure();
        ctx.Fail(fmt::format("{}: {} failed: {}{}", target.string(), what, DescribeError(e), after));
    } catch (const std::exception& e) {
        onFailure();
        ctx.Fail(fmt::format("{}: {} failed: {}{}", target.string(), what, e.what(), after));
    }
    return false;
}

// Runs `step`; if it fails, the target is put back as it was and the failure reported. `byLink`:
// the step never writes into the target (see FileSnapshot).
template <class Step>
bool Guarded(CliContext& ctx, const std::filesystem::path& target, const std::string& what, Step step,
             bool byLink = false) {
    std::optional<FileSnapshot> before;
    try {
        before.emplace(target, byLink);  // a failing export must not cost what the file held
    } catch (const Error& e) {
        ctx.Fail(fmt::format("{}: cannot read the existing target: {}", target.string(), DescribeError(e)));
        return false;
    }
    auto restore = [&] {
        try {
            before->Restore();
        } catch (const Error& e) {
            ctx.Fail(fmt::format("{}: could not put the old content back: {}", target.string(), DescribeError(e)));
        }
    };
    return Reported(ctx, target, what, step, restore, "; the file stays as it was");
}

// "<stem> (2).<ext>", "(3)", …: the first not taken in this run. The same logs converted again get
// the same names, so a second run replaces its own pages instead of adding copies. `nextFree` keeps,
// per name, the number to try next: many sessions of one name cost one try each, not one per earlier.
std::filesystem::path UnclaimedName(const std::filesystem::path& target, const std::set<std::filesystem::path>& taken,
                                    std::map<std::filesystem::path, int>& nextFree) {
    int& n = nextFree.try_emplace(target, 2).first->second;
    for (;; ++n) {
        auto candidate = target.parent_path() / (target.stem().string() + " (" + std::to_string(n) + ")" +
                                                 target.extension().string());
        if (!taken.count(candidate)) return candidate;
    }
}

// While the host reads a target or tries the format for itself, the readers' message boxes are
// not the user's business: what matters is reported as notes.
class QuietToolkit {
public:
    explicit QuietToolkit(CliContext& ctx) : ctx_(ctx) { ui::SetCurrent(std::make_shared<ui::HeadlessToolkit>()); }
    ~QuietToolkit() { ui::SetCurrent(ctx_.SharedToolkit()); }
    QuietToolkit(const QuietToolkit&) = delete;
    QuietToolkit& operator=(const QuietToolkit&) = delete;

private:
    CliContext& ctx_;
};

struct PrimaryUser {
    Text email, nick;
};

// The one named on the command line, else the one stored by the primary user form.
PrimaryUser Primary(const CliContext& ctx) {
    auto stored = [](const char16_t* key) { return settings::GetSetting(u"Ombrisk", u"Settings", key); };
    const auto& o = ctx.Options();
    return {o.primaryEmail ? text::U(*o.primaryEmail) : stored(u"PrimaryUserEmail"),
            o.primaryNick ? text::U(*o.primaryNick) : stored(u"PrimaryUserNick")};
}

// A session of the same date and people holding only `entries` (of `session`).
SessionPtr Continuation(LogClass& scratch, Session& session, const std::vector<EventPtr>& entries) {
    auto out = scratch.AddSession(Variant(Variant::DateValue{session.SessionDate()}), session.Participants());
    for (const auto& e : entries) {
        if (e->IsMessage())
            out->AddMessage(e->MessageDate(), e->Sender(), e->Receivers(), e->Text(), e->Style());
        else
            out->AddEvent(e->EventDate(), e->Text(), e->EventType(), e->Sender());
    }
    return out;
}

void ExportSessions(CliContext& ctx, LogContainer& container, LogExporter& exporter, const std::string& key,
                    const std::filesystem::path& folder, std::optional<int> nameBy,
                    const std::function<bool()>& cancelled, ExportTally& tally, bool dryRun) {
    // Whether each target was there before this run first met it.
    std::map<std::filesystem::path, bool> existed;
    auto tallyTarget = [&](const std::filesystem::path& target) {
        (existed[target] ? tally.merged : tally.created).insert(target);
    };
    PendingTargets pending;
    // What each target held when it was read, and what this run added: a session already there is
    // not written again, and one that grew adds only its new entries.
    std::map<std::filesystem::path, TargetSessions> known;
    const PrimaryUser primary = Primary(ctx);
    auto reader = FindRegistered(ctx.Main().Parsers(), text::U(key), [](LogParser& p) { return p.ParserName(); });
    std::optional<FormatKeeps> keeps;
    if (reader) {
        QuietToolkit quiet(ctx);
        keeps = ProbeFormat(exporter, *reader);
    }
    auto scratch = NewContainer();
    auto scratchLog = scratch->NewLog(Text());
    std::int32_t present = 0, grown = 0;
    // Held from a target's first read to its last write, so a concurrent run cannot undo ours.
    HeldTargets held([&](const std::vector<std::filesystem::path>& paths) {
        for (const auto& [path, e] : pending.Flush())
            ctx.Fail(fmt::format("{}: cannot write the target: {}; the file stays as it was", path.string(),
                                 DescribeError(e)));
        for (const auto& path : paths) {
            pending.Forget(path);
            known.erase(path);  // another run may change it while we wait
        }
    });
    // Pages that an exporter wrote itself during this run: a later session whose name collides
    // (same buddy and start second, or no start at all) must not silently replace one of them.
    std::set<std::filesystem::path> writtenItself;
    std::map<std::filesystem::path, int> nextFree;
    std::unordered_map<Text, std::filesystem::path> targetOf;  // by the name the exporter gave
    auto fileOperation = std::make_shared<HostFileOperation>(&pending);
    const bool append = exporter.ExportMayAppend();
    const Text extension = exporter.FileExtension();
    auto& progress = ctx.Main().Progress();
    const std::int32_t count = container.Sessions().Count();
    progress.Reset(count);
    std::int32_t index = 0;
    for (const auto& session : container.Sessions()) {
        // What the last session's exporter did not take of its target is not kept for later ones.
        pending.DropParsedXml();
        if (cancelled && cancelled()) break;  // between sessions: every target stays whole
        ++index;
        const WrittenIn writtenIn(ctx.LocaleOf(session.get()));
        std::filesystem::path target;
        try {
            const std::int32_t userIndex = nameBy ? *nameBy : (session->Participants().Count() == 1 ? 1 : 2);
            const Text name = exporter.RetriveName(session, userIndex);
            // Resolving the path (links and all) and making its folder cost system calls per folder
            // of it; thousands of sessions of one partner go to one name.
            if (auto named = targetOf.find(name); named != targetOf.end()) {
                target = named->second;
            } else {
                target = TargetPath(folder, name, extension);
                if (!dryRun) std::filesystem::create_directories(target.parent_path());
                targetOf.emplace(name, target);
            }
        } catch (const Error& e) {
            ctx.Fail(fmt::format("{}: no target name: {}", SessionLabel(index, session), DescribeError(e)));
            continue;
        } catch (const std::filesystem::filesystem_error& e) {
            ctx.Fail(fmt::format("{}: cannot create the folder {}: {}", SessionLabel(index, session),
                                 target.parent_path().string(), e.code().message()));
            continue;
        }
        if (writtenItself.count(target)) {
            const std::filesystem::path taken = target;
            target = UnclaimedName(taken, writtenItself, nextFree);
            ctx.Note(fmt::format("{}: {} has the same name as an earlier one; written to {}", taken.string(),
                                 SessionLabel(index, session), target.filename().string()));
        }
        const Text targetText = text::U(target.string());
        if (!SurvivesAsText(target, targetText)) {
            ctx.Fail(fmt::format("{}: the path is not valid UTF-8, so the exporter cannot be given it; not exported",
                                 target.string()));
            continue;
        }
        if (!existed.count(target)) existed[target] = files::Exists(target) && !writtenItself.count(target);
        try {
            if (!dryRun) held.Hold(target);
        } catch (const Error& e) {
            ctx.Fail(fmt::format("{}: cannot lock the target, so {} is not exported: {}", target.string(),
                                 SessionLabel(index, session), DescribeError(e)));
            continue;
        }
        progress.lblDescription().SetCaption(targetText);
        SessionPtr exported = session;
        std::vector<EventPtr> entries;
        TargetSessions* there = nullptr;
        if (keeps) {
            auto it = known.find(target);
            if (it == known.end()) {
                QuietToolkit quiet(ctx);
                // Parsed once for this look and, if the session is written, for its exporter.
                std::optional<std::string> text;
                if (keeps->keepsTargets && dynamic_cast<XmlDocumentParser*>(reader.get())) text = pending.XmlText(target);
                std::shared_ptr<xml::Document> parsed;
                it = known
                         .emplace(target, TargetSessions::Read(*reader, target, *keeps, primary.email, primary.nick,
                                                               std::move(text), &parsed))
                         .first;
                pending.KeepParsedXml(target, std::move(parsed));
            }
            there = &it->second;
            const auto verdict = there->Compare(*session);
            if (verdict.kind == TargetSessions::Verdict::Present) {
                ++present;
                ++tally.present;
                // A page is done with; a target the host writes stays locked and indexed for the
                // next session going there (reading it again per session would cost its size each time).
                if (keeps->writesItself) {
                    writtenItself.insert(target);
                    if (!pending.Has(target)) {
                        held.Release(target);
                        known.erase(target);
                    }
                }
                progress.progressbar().SetValue(index);
                continue;
            }
            if (verdict.kind == TargetSessions::Verdict::Grown && !keeps->writesItself) {
                // The format cannot take entries into a session already written: the new ones
                // follow as a session of their own, with the same start and people.
                ++grown;
                ++tally.grown;
                entries = verdict.missing;
                exported = Continuation(*scratchLog, *session, entries);
            }
        }
        if (exported == session) entries.assign(session->Events().begin(), session->Events().end());
        if (dryRun) {
            // What would be written is known now: nothing is.
            ++tally.added;
            tallyTarget(target);
            if (there) there->Record(*session, entries);
            progress.progressbar().SetValue(index);
            continue;
        }
        auto step = [&] {
            const Text result = exporter.ExportLog(exported, targetText, fileOperation);
            // A target the exporter keeps with us is written once, by the flush below.
            if (pending.IsKept(target)) return;
            // An empty result: the exporter wrote the file itself, or there was nothing to write.
            if (result.empty()) {
                pending.Forget(target);
                writtenItself.insert(target);
            } else if (append) {
                pending.Append(target, result);
            } else {
                pending.Replace(target, result);
            }
        };
        const std::string what = key + " export of " + SessionLabel(index, session);
        bool done = false;
        if (pending.Has(target)) {
            // Its changes are still in memory: a failure leaves them, and the file, as they were.
            done = Reported(ctx, target, what, step, [] {}, "");
        } else {
            // An exporter that keeps its target with us leaves the file to the flush: a second name
            // for the old file guards it as well as a copy in memory of its whole size would.
            done = Guarded(ctx, target, what, step, keeps && keeps->keepsTargets);
        }
        if (done && there) there->Record(*session, entries);
        if (done) {
            ++tally.added;
            tallyTarget(target);
        }
        // A page the exporter wrote itself is finished; a target with changes in memory stays locked.
        if (!pending.Has(target)) {
            held.Release(target);
            known.erase(target);
        }
        progress.progressbar().SetValue(index);
    }
    pending.DropParsedXml();
    held.Finish();
    ctx.Progress().Clear();
    if (present > 0)
        ctx.Note(fmt::format("{} session{} already in {} target were not written again", present,
                             present == 1 ? "" : "s", present == 1 ? "its" : "their"));
    if (grown > 0)
        ctx.Note(fmt::format("{} session{} that grew got only {} new entries, as a session of the same start",
                             grown, grown == 1 ? "" : "s", grown == 1 ? "its" : "their"));
}
}  // namespace

namespace {
// An exporter that writes one file from the whole container (contacts, a database).
void ExportWhole(CliContext& ctx, const std::shared_ptr<LogContainer>& container, LogExporter& exporter,
                 const std::string& key, const std::filesystem::path& output, bool inputFailed);
}  // namespace

void ExportContainer(CliContext& ctx, const std::shared_ptr<LogContainer>& container, LogExporter& exporter,
                     const std::string& key, const std::filesystem::path& output, std::optional<int> nameBy,
                     const std::function<bool()>& cancelled, bool inputFailed, ExportTally* tally, bool dryRun) {
    const bool all = exporter.ExportHandleAll(), io = exporter.ExportHandleIO();
    ExportTally local;
    if (!tally) tally = &local;
    const PrimaryUser primary = Primary(ctx);
    PutOwnerFirst(container->Sessions(), primary.email, primary.nick);
    if ((all || io) && container->Users().Count() == 0 && container->Sessions().Count() == 0) {
        // Written whole from nothing, the target would lose everything it holds.
        ctx.Fail(fmt::format("{}: nothing was read from the inputs; the file stays as it was", output.string()));
        return;
    }
    if (all || io) {
        // The exporter writes the one file from everything read: it is given every session.
        const bool there = files::Exists(output);
        const std::int64_t sessions = container->Sessions().Count();
        if (dryRun) {
            (there ? tally->merging : tally->added) = sessions;
            (there ? tally->merged : tally->created).insert(output);
            return;
        }
        const std::int64_t failuresBefore = ctx.Failures();
        ExportWhole(ctx, container, exporter, key, output, inputFailed);
        if (ctx.Failures() == failuresBefore && files::Exists(output)) {
            (there ? tally->merging : tally->added) = sessions;
            (there ? tally->merged : tally->created).insert(output);
        }
        return;
    }
    {
        const std::filesystem::path& folder = output;
        try {
            if (!dryRun) std::filesystem::create_directories(folder);
        } catch (const std::filesystem::filesystem_error& e) {
            ctx.Fail(fmt::format("{}: cannot create the output folder: {}", folder.string(), e.code().message()));
            return;
        }
        ExportSessions(ctx, *container, exporter, key, folder, nameBy, cancelled, *tally, dryRun);
    }
}

namespace {
void ExportWhole(CliContext& ctx, const std::shared_ptr<LogContainer>& container, LogExporter& exporter,
                 const std::string& key, const std::filesystem::path& output, bool inputFailed) {
    const bool all = exporter.ExportHandleAll(), io = exporter.ExportHandleIO();
    if (all) {
        const std::filesystem::path& target = output;
        if (inputFailed) {
            // The exporter writes the file whole from what was read: without the failed input it
            // would drop what that input was to keep.
            ctx.Fail(fmt::format("{}: not written, since an input could not be read (see above); the file stays as "
                                 "it was",
                                 target.string()));
            return;
        }
        std::optional<files::TargetLock> lock;
        try {
            lock.emplace(target);
        } catch (const Error& e) {
            ctx.Fail(fmt::format("{}: cannot lock the target: {}", target.string(), DescribeError(e)));
            return;
        }
        files::RemoveStaleTemporaries(target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path());
        auto dialog = std::make_shared<CliSaveDialog>(text::U(output.string()));
        Guarded(ctx, target, key + " export", [&] { exporter.ExportProc(container, dialog); });
    } else if (io) {
        const std::filesystem::path& target = output;
        auto& progress = ctx.Main().Progress();
        progress.Reset(container->Sessions().Count());
        // No copy of the target to put back: an exporter that writes its file itself keeps it whole
        // (a database keeps the rows saved before a failure and refuses files that are not its own),
        // and a copy of a large archive would cost its size in time and memory.
        Reported(
            ctx, target, key + " export",
            [&] {
                const Text result =
                    exporter.ExportLog(container, text::U(output.string()), std::make_shared<HostFileOperation>());
                if (!result.empty()) ReplaceTextFile(target, result);
            },
            [] {}, "");
        ctx.Progress().Clear();
    }
}
}  // namespace

int RunConvert(CliContext& ctx, const ConvertOptions& o) {
    auto exporter = FindRegistered(ctx.Main().ExportModules(), text::U(o.to), [](LogExporter& x) { return x.ExportName(); });
    if (!exporter) throw UsageError(fmt::format("no exporter under the key \"{}\" (see: ombrisk plugins)", o.to));
    const bool all = exporter->ExportHandleAll(), io = exporter->ExportHandleIO();
    std::error_code ec;
    if ((all || io) && (!o.output || std::filesystem::is_directory(*o.output, ec)))
        throw UsageError(fmt::format("the exporter \"{}\" writes one file: give it with --output FILE", o.to));

    if ((all || io) && !SurvivesAsText(*o.output, text::U(*o.output)))
        throw UsageError(fmt::format("{}: the path is not valid UTF-8", *o.output));

    CheckFilter(o.filter);
    auto container = NewContainer();
    ReadInputs(ctx, container, o.from, o.files);
    ApplyFilter(*container, o.filter);
    ctx.Progress().Clear();
    if (o.nameBy && !all && !io) {
        // Every session needs the participant that names its file: say so before anything is written.
        std::int32_t index = 0;
        for (const auto& session : container->Sessions()) {
            ++index;
            const std::int32_t count = session->Participants().Count();
            if (*o.nameBy > count)
                throw UsageError(fmt::format("--name-by {}: {} has {} participant{}, so N must be from 1 to {}; nothing was "
                                             "written", *o.nameBy, SessionLabel(index, session), count, count == 1 ? "" : "s",
                                             count));
        }
    }
    ExportTally tally;
    const std::int64_t logs = static_cast<std::int64_t>(container->Logs().size());
    ExportContainer(ctx, container, *exporter, o.to, o.output ? *o.output : ".", o.nameBy, {}, ctx.Failed(), &tally,
                    o.dryRun);
    if (!o.quiet) {
        std::int64_t messages = 0;
        for (const auto& session : container->Sessions())
            for (const auto& e : session->Events()) messages += e->IsMessage();
        const std::int64_t sessions = container->Sessions().Count();
        const std::size_t targets = tally.created.size() + tally.merged.size();
        auto n = [](std::int64_t count, const char* one, const char* many) {
            return fmt::format("{} {}", count, count == 1 ? one : many);
        };
        const std::string written =
            tally.merging ? fmt::format("{} given to merge (the file keeps each session once)",
                                        n(tally.merging, "session", "sessions"))
                          : fmt::format("{} {}, {} already there{}", n(tally.added, "session", "sessions"),
                                        o.dryRun ? "to add" : "added", tally.present,
                                        tally.grown ? fmt::format(" ({} grown)", tally.grown) : "");
        ctx.Note(fmt::format("{}read {} ({}, {}); {} {} ({} new, {} merged): {}; {}{}", o.dryRun ? "dry run: " : "",
                             n(logs, "file", "files"), n(sessions, "session", "sessions"),
                             n(messages, "message", "messages"), o.dryRun ? "would write" : "wrote",
                             n(static_cast<std::int64_t>(targets), "target", "targets"), tally.created.size(),
                             tally.merged.size(), written, n(ctx.Failures(), "failure", "failures"),
                             o.dryRun ? "; nothing was written" : ""));
    }
    KeepUntilExit(std::move(container));
    return ctx.ExitCode();
}

}  // namespace ombrisk::host
