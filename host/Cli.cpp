/*
 * Turns the command line into one run of the program and reports how it went. RunCli declares the
 * commands with CLI11, looks for a misspelt command, parses, and then hands a CliContext to the
 * function of the chosen command, whose return value becomes the exit code. The context is inert
 * until Start has applied locale, time zone and settings folder, installed the toolkit and loaded
 * the plug-ins, in that order. Failures, notes and capped warnings pass through the context, which
 * sends them to stderr or to a window's report function. Exceptions end in RunCli, where usage
 * errors and failed runs get different exit codes.
 */
#include "Cli.hpp"

#include <unistd.h>

#include <iostream>
#include <optional>
#include <cctype>
#include <set>
#include <algorithm>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "InstallPaths.hpp"
#include "platform/datetext.hpp"
#include "platform/diagnostics.hpp"
#include "platform/settings.hpp"
#include "platform/text.hpp"

namespace ombrisk::host {

// Only stores its arguments. The toolkit and the plug-in host stay null until Start, so Plugins(),
// Main() and Toolkit() must not be used before it.
CliContext::CliContext(GlobalOptions options, std::ostream& o, std::ostream& e, bool stdinIsTerminal,
                       bool stderrIsTerminal)
    : out(o), err(e), options_(std::move(options)), stdinIsTerminal_(stdinIsTerminal), progress_(stderrIsTerminal) {}

// The face has to be stored before the other Start runs: that one picks the face's toolkit, and
// messages from loading the plug-ins already go to its report function. Window modules are loaded
// here, by the default argument.
void CliContext::Start(Face face) {
    face_ = std::move(face);
    progress_ = TerminalProgress(false);  // the window shows its own
    Start();
}

// What can be wrong on the command line is checked first, so a bad locale or zone throws
// UsageError before the toolkit is installed or a plug-in is loaded.
void CliContext::Start(bool windowModules) {
    if (!options_.locale.empty() && options_.locale != "auto") {
        const std::optional<std::string> name = datetext::CanonicalLocale(options_.locale);
        if (!name)
            throw UsageError(fmt::format("unknown locale \"{}\" (ombrisk locales lists the names; auto chooses per file)",
                                         options_.locale));
        datetext::SetLocale(*name);
    } else {
        // Set explicitly, so an empty option and the word auto end in the same state.
        datetext::SetLocale("auto");
    }
    if (!options_.timezone.empty() && !datetext::SetTimeZone(options_.timezone))
        throw UsageError(fmt::format("unknown time zone \"{}\" (IANA names such as Europe/Berlin or UTC)", options_.timezone));
    // Done before the plug-ins load, so the chosen folder is already in force when they do.
    if (!options_.configDir.empty()) settings::SetConfigDir(options_.configDir);

    TerminalToolkit::Options t;
    t.interactive = stdinIsTerminal_;
    t.in = &std::cin;
    t.err = &err;
    if (options_.primaryEmail) t.primaryEmail = text::U(*options_.primaryEmail);
    if (options_.primaryNick) t.primaryNick = text::U(*options_.primaryNick);
    // Built even when a face supplies the current toolkit, because Toolkit() dereferences this
    // pointer without a check.
    toolkit_ = std::make_shared<TerminalToolkit>(t);
    ui::SetCurrent(face_ ? face_->toolkit : toolkit_);
    // Problems met while reading, one line each; an error makes the run fail. A file with a fault on
    // every line would bury the rest: its warnings past the first few are only counted.
    diag::SetSink([this](const diag::Diagnostic& d) {
        // Errors are never capped; any other severity counts as a warning. The counter goes on
        // past the limit: with 23 warnings for a file, 20 are printed and the count stays at 23,
        // from which NoteWarningsLeftOut reports the missing 3.
        if (d.severity == diag::Severity::Error)
            Fail(diag::Format(d));
        else if (++warningsOf_[d.file] <= kWarningsShown)
            Note(diag::Format(d));
    });

    auto mainObject = std::make_shared<HostMainObject>();
    // Hooked up before the plug-in host receives the object, so progress is shown from the loading
    // on. The callback uses this context, which must therefore outlive the calls.
    mainObject->Progress().OnChange = [this](HostProgressForm& form) {
        progress_.Show(form.progressbar().Value(), form.progressbar().Max(), text::S(form.lblDescription().Caption()));
    };
    plugins_ = std::make_unique<PluginHost>(mainObject);
    plugins_->LoadFolder(options_.pluginDir.empty() ? DefaultPluginDir().string() : options_.pluginDir,
                         windowModules);
    // Reported with Note and not with Fail: a plug-in that does not load leaves the failed flag
    // alone, and the run goes on with the others.
    for (const auto& f : plugins_->Failures()) Note("warning: " + f.message);
}

// Call it when the reading is over, since the counts are still growing before that. Clearing them
// means a second call repeats nothing, and a later read gets its full allowance of printed
// warnings again.
void CliContext::NoteWarningsLeftOut() {
    for (const auto& [file, count] : warningsOf_)
        if (count > kWarningsShown)
            Note(fmt::format("{}: warning: {} more warnings like these were not shown", file.empty() ? "(input)" : file,
                             count - kWarningsShown));
    warningsOf_.clear();
}

// Flag and count are set before the message is routed, so ExitCode() and Failures() are right for
// a window as well as for the terminal.
void CliContext::Fail(const std::string& message) {
    failed_ = true;
    ++failures_;
    if (face_ && face_->report) return face_->report(message, true);
    // The progress display uses stderr too; it is cleared first so the message does not land in
    // the middle of it.
    progress_.Clear();
    err << message << std::endl;
}

void CliContext::Note(const std::string& message) {
    if (face_ && face_->report) return face_->report(message, false);
    progress_.Clear();
    err << message << std::endl;
}

// Levenshtein distance with a single row of the table: after round i, row[j] is the cost of
// turning the first i characters of a into the first j of b. "shw" against "show" gives 1, the
// inserted o.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    // Row zero: from an empty word, j insertions are needed. With an empty a the loop below does
    // not run and the result is the length of b.
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten, because the next column needs the previous round's
            // value as its diagonal.
            const std::size_t up = row[j];
            // The cheapest of dropping a character of a, inserting one of b, or going on from the
            // diagonal, which is free when the two characters match.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (std::tolower(a[i - 1]) == std::tolower(b[j - 1]) ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

namespace {
// CLI11 keeps references to the fields of g, so the object must live until parsing is done. A new
// option here that takes a value must also be added to kValued in UnknownCommand.
void AddGlobalOptions(CLI::App& app, GlobalOptions& g) {
    // Given more than once, the last one counts (a wrapper script may set a default first).
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--locale", g.locale,
                   "Locale of date texts (en_US, de_DE, ...; see: ombrisk locales); default auto: each file's own")
        ->type_name("NAME");
    app.add_option("--timezone", g.timezone, "Zone of UTC stamps (Europe/Berlin, UTC, ...); default TZ, else the system's")
        ->type_name("ZONE");
    app.add_option("--config-dir", g.configDir, "Folder of settings.ini (default $XDG_CONFIG_HOME/Ombrisk)")
        ->type_name("DIR");
    app.add_option("--plugins", g.pluginDir, "Folder of the plug-in modules")->type_name("DIR");
    app.add_option("--primary-email", g.primaryEmail, "Your e-mail address, for the MSN Messenger reader")
        ->type_name("ADDR");
    app.add_option("--primary-nick", g.primaryNick, "The part of your nickname that never changes")->type_name("TEXT");
}
void AddFilterOptions(CLI::App& app, SessionFilter& f) {
    app.add_option("--with", f.with, "Only sessions with this person (an e-mail, or a part of a nickname)")
        ->type_name("NAME|E-MAIL");
    app.add_option("--since", f.since, "Only sessions that began on or after DATE (2004-12-31 [22:15])")
        ->type_name("DATE");
    app.add_option("--until", f.until, "Only sessions that began on or before DATE")->type_name("DATE");
}
// "unknown command 'shw'; did you mean 'show'?" when the first word that is no option is no command.
std::optional<std::string> UnknownCommand(CLI::App& app, int argc, char** argv) {
    // These options take the next word as their value, which must not be mistaken for the command:
    // in "--locale de_DE show" the word de_DE is skipped. The form "--locale=de_DE" is one word
    // starting with a dash and is passed over further down.
    static const std::set<std::string> kValued = {"--locale", "--timezone", "--config-dir", "--plugins",
                                                  "--primary-email", "--primary-nick"};
    std::vector<std::string> commands;
    // The filter that accepts everything is needed: without one, CLI11 returns the subcommands
    // already parsed, and nothing has been parsed yet.
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) commands.push_back(sub->get_name());
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") return std::nullopt;
        if (kValued.count(word)) {
            ++i;
            continue;
        }
        if (word.empty() || word[0] == '-') continue;
        // The first plain word decides. Once it is a known command, the words after it are left to
        // the parser.
        if (std::find(commands.begin(), commands.end(), word) != commands.end()) return std::nullopt;
        // The command nearest in spelling, or the one the word begins
        std::string nearest;
        // One more than the largest distance accepted, as the test below is strict. A word of 3
        // letters allows 2 edits, one of 12 letters allows 4.
        std::size_t best = std::max<std::size_t>(2, word.size() / 3) + 1;
        for (const std::string& c : commands) {
            // A beginning counts as distance 0, so "conv" finds convert although 3 letters are
            // missing. On a tie the command registered first wins: "se" suggests search, not
            // sessions or settings.
            const std::size_t d = c.rfind(word, 0) == 0 ? 0 : EditDistance(word, c);
            if (d < best) best = d, nearest = c;
        }
        std::string all;
        for (const std::string& c : commands) all += (all.empty() ? "" : ", ") + c;
        return nearest.empty() ? fmt::format("unknown command '{}' (the commands: {})", word, all)
                               : fmt::format("unknown command '{}'; did you mean '{}'?", word, nearest);
    }
    return std::nullopt;
}

// The keys --from and --to take, from the plug-ins of this run, below the help of the commands that
// take them. Without loadable plug-ins the help stays as it is.
void AddKeysToHelp(CLI::App& app, const GlobalOptions& global, std::initializer_list<CLI::App*> commands) {
    try {
        // A temporary host of its own, since help is printed before any CliContext exists. Window
        // modules are left out.
        auto main = std::make_shared<HostMainObject>();
        PluginHost host(main);
        host.LoadFolder(global.pluginDir.empty() ? DefaultPluginDir().string() : global.pluginDir, false);
        // The names are gathered into strings, so the footer no longer depends on the plug-ins
        // when the host is destroyed at the end of this block.
        std::string parsers, exporters;
        for (const auto& p : main->Parsers())
            if (p) parsers += "\n  \"" + text::S(p->ParserName()) + "\"  ." + text::S(p->FileExtension()) + "  " +
                              text::S(p->ParserDescription());
        for (const auto& x : main->ExportModules())
            if (x) exporters += "\n  \"" + text::S(x->ExportName()) + "\"  ." + text::S(x->FileExtension()) + "  " +
                                text::S(x->ExporterDescription());
        const std::string footer = "\n--from KEY (parsers):" + parsers + "\n--to KEY (exporters):" + exporters + "\n";
        app.footer(footer);
        // Each command prints its own footer, so "convert --help" would lack the keys if only the
        // main one were set.
        for (CLI::App* c : commands) c->footer(footer);
    } catch (const std::exception&) {
    }
}

}  // namespace

int RunCli(int argc, char** argv) {
    CLI::App app{"Ombrisk: reads conversation logs through its plug-ins and writes them in other formats", "ombrisk"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("ombrisk ") + OMBRISK_VERSION, "Print the version and exit");
    // Has to come before the commands are added: a CLI11 subcommand copies this setting from its
    // parent when it is created.
    app.fallthrough();  // global options may follow the command name too
    GlobalOptions global;
    // Also sets the option defaults of app, which later subcommands inherit. That is why a
    // repeated --from takes the last value, and why --output below has to ask for Throw itself.
    AddGlobalOptions(app, global);

    // Shared by plugins and show. Exactly one command is accepted per run, so they cannot both set
    // it.
    bool json = false;
    auto* plugins = app.add_subcommand("plugins", "List the loaded plug-ins with their parsers and exporters");
    plugins->add_flag("--json", json, "Print JSON");

    std::optional<std::string> from;
    std::vector<std::string> files;
    auto* show = app.add_subcommand("show", "Read log files and print what they hold");
    show->add_option("--from", from, "Parser key (default: by the file's extension)")->type_name("KEY");
    show->add_flag("--json", json, "Print JSON");
    show->add_option("FILE", files, "Log files")->required();
    SessionFilter showFilter;
    AddFilterOptions(*show, showFilter);

    SearchOptions searchOptions;
    auto* searchCmd = app.add_subcommand("search", "Print the messages and events whose text holds PATTERN");
    searchCmd->add_option("--from", searchOptions.from, "Parser key (default: by the file's extension)")
        ->type_name("KEY");
    searchCmd->add_flag("--json", searchOptions.json, "Print JSON");
    searchCmd->add_flag("--case-sensitive", searchOptions.caseSensitive,
                        "Match case and accents exactly (default: without regard to either)");
    searchCmd->add_flag("--regex", searchOptions.regex, "PATTERN is a regular expression (ICU syntax)");
    AddFilterOptions(*searchCmd, searchOptions.filter);
    // Positionals are filled in the order they are added: in "search hello a.log b.log" the first
    // word is the pattern and the others are files.
    searchCmd->add_option("PATTERN", searchOptions.pattern, "What to look for")->required();
    searchCmd->add_option("FILE", searchOptions.files, "Log files")->required();

    std::optional<std::string> sessionsFrom;
    bool sessionsJson = false;
    std::vector<std::string> sessionsFiles;
    SessionFilter sessionsFilter;
    auto* sessionsCmd = app.add_subcommand("sessions", "List the sessions: date, messages, participants, file");
    sessionsCmd->add_option("--from", sessionsFrom, "Parser key (default: by the file's extension)")->type_name("KEY");
    sessionsCmd->add_flag("--json", sessionsJson, "Print JSON");
    AddFilterOptions(*sessionsCmd, sessionsFilter);
    sessionsCmd->add_option("FILE", sessionsFiles, "Log files")->required();

    ConvertOptions conv;
    auto* convert = app.add_subcommand("convert", "Read log files and write them with an exporter");
    convert->add_option("--from", conv.from, "Parser key (default: by the file's extension)")->type_name("KEY");
    convert->add_option("--to", conv.to, "Exporter key")->type_name("KEY")->required();
    convert->add_option("--output", conv.output,
                        "Output folder for per-session exporters (default .); the target file for the others")
        ->type_name("PATH")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);  // two targets: which one was meant is unknown
    convert->add_option("--name-by", conv.nameBy,
                        "Participant whose name names the files (default 2, 1 for a session of one)")
        ->type_name("N")
        ->check(CLI::Validator(
            [](std::string& v) -> std::string {
                // An empty string means accepted. "2x" is refused because stol stops after 1 of 2
                // characters, "0" because it is below 1; "abc" and numbers too large for a long
                // throw and fall through to the message.
                try {
                    std::size_t used = 0;
                    if (std::stol(v, &used) >= 1 && used == v.size()) return {};
                } catch (const std::exception&) {
                }
                return "N must be a whole number from 1 up: the participant (1 the first, 2 the second, ...) whose "
                       "name names the files, not \"" + v + "\"";
            },
            "N"));
    convert->add_flag("--quiet,-q", conv.quiet, "No summary on stderr after the conversion");
    convert->add_flag("--dry-run,-n", conv.dryRun, "Read, and tell what would be written; write nothing");
    convert->add_option("FILE", conv.files, "Log files")->required();
    AddFilterOptions(*convert, conv.filter);

    std::vector<std::string> settingArgs;
    auto* settingsCmd = app.add_subcommand("settings", "Print the settings, one setting, or set one");
    settingsCmd->add_option("KEY_VALUE", settingArgs, "KEY to print one, KEY VALUE to set it")
        ->type_name("[KEY [VALUE]]")
        ->expected(0, 2);

    auto* locales = app.add_subcommand("locales", "List the locale names --locale takes, with a date text of each");

    std::string library;
    auto* configure = app.add_subcommand("configure", "Open a plug-in's settings form in the terminal");
    configure->add_option("LIBRARY", library, "Library (Morvath) or plug-in name (Morvex)")->required();

    AboutOptions aboutOptions;
    auto* about = app.add_subcommand("about", "Show the about screen of the Starrow plug-in in a window");
    about->add_option("--frames", aboutOptions.frames, "Stop after N frames")->type_name("N")->check(CLI::PositiveNumber);
    about->add_option("--screenshot", aboutOptions.screenshot, "Save the last frame as a PNG file")->type_name("FILE");
    about->add_flag("--fullscreen", aboutOptions.fullscreen, "Switch to full screen after the first frame");

    std::vector<std::string> guiPaths;
    auto* guiCmd = app.add_subcommand("gui", "Open the desktop window, with these log files and folders loaded");
    guiCmd->add_option("PATH", guiPaths, "Log files, and folders of logs (read recursively)");
    AddGlobalOptions(*guiCmd, global);

    // The options are bound to the same object as on app, so a value given before or after the
    // command name reaches the same field.
    for (auto* sub : {plugins, show, searchCmd, sessionsCmd, convert, settingsCmd, locales, configure, about})
        AddGlobalOptions(*sub, global);

    // Runs before the parser, whose own error would not suggest a command.
    if (const std::optional<std::string> unknown = UnknownCommand(app, argc, argv)) {
        std::cerr << "ombrisk: " << *unknown << "\n";
        return kExitUsage;
    }
    try {
        // Help and version requests arrive as exceptions derived from ParseError, so their
        // handlers must stay ahead of the general one, or asking for help would end as a usage
        // error.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        AddKeysToHelp(app, global, {show, searchCmd, sessionsCmd, convert});
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        AddKeysToHelp(app, global, {show, searchCmd, sessionsCmd, convert});
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "ombrisk: " << e.what() << "\n" << "Run with --help for more information.\n";
        return kExitUsage;
    }

    // Terminal input decides whether the toolkit may ask questions, and terminal stderr whether
    // progress is drawn; stdout plays no part, so piping the output changes neither.
    CliContext ctx(global, std::cout, std::cerr, ::isatty(0) == 1, ::isatty(2) == 1);
    try {
        // The window starts the context itself, with its own face.
        if (*guiCmd) return RunGui(ctx, guiPaths);
        // Reading and writing logs needs no window: those commands start without the toolkit.
        ctx.Start(!(*show || *searchCmd || *sessionsCmd || *convert || *locales));
        int rc = kExitOk;
        // A subcommand converts to true when it was parsed. The result is returned as it is,
        // without a look at ctx.Failed(), so a command has to turn reported failures into its own
        // exit code.
        if (*plugins) rc = RunPlugins(ctx, json);
        else if (*show) rc = RunShow(ctx, from, json, files, showFilter);
        else if (*searchCmd) rc = RunSearch(ctx, searchOptions);
        else if (*sessionsCmd) rc = RunSessions(ctx, sessionsFrom, sessionsJson, sessionsFilter, sessionsFiles);
        else if (*convert) rc = RunConvert(ctx, conv);
        else if (*settingsCmd) rc = RunSettings(ctx, settingArgs);
        else if (*locales) rc = RunLocales(ctx);
        else if (*configure) rc = RunConfigure(ctx, library);
        else if (*about) rc = RunAbout(ctx, aboutOptions);
        ctx.NoteWarningsLeftOut();
        ctx.Progress().Clear();
        std::cout.flush();
        return rc;
    } catch (const UsageError& e) {
        // UsageError is a std::runtime_error, so it must be caught before std::exception to keep
        // its own exit code.
        ctx.Progress().Clear();
        std::cerr << "ombrisk: " << e.what() << "\n";
        return kExitUsage;
    } catch (const Error& e) {
        ctx.Progress().Clear();
        std::cerr << "ombrisk: " << DescribeError(e) << "\n";
        return kExitFailed;
    } catch (const std::exception& e) {
        ctx.Progress().Clear();
        std::cerr << "ombrisk: " << e.what() << "\n";
        return kExitFailed;
    }
}

// Switches the current locale for each line and does not restore it, which is harmless only
// because the run ends after this command.
int RunLocales(CliContext& ctx) {
    // The same moment in each, so the field orders and forms can be compared down the list.
    const Date sample = datetext::DateSerial(2004, 12, 31) + datetext::TimeSerial(22, 15, 30);
    for (const std::string& name : datetext::KnownLocales()) {
        datetext::SetLocale(name);
        ctx.out << fmt::format("{:<16} {}\n", name, text::S(datetext::Format(sample)));
    }
    return kExitOk;
}

// Takes over the caller's reference. In an AddressSanitizer build that reference is dropped on
// return, and the model is freed if it was the last.
void KeepUntilExit(std::shared_ptr<Container> container) {
#if defined(__SANITIZE_ADDRESS__)
    (void)container;
#else
    // A pointer and not a plain static vector, whose destructor would run at exit and release the
    // containers after all.
    static auto* kept = new std::vector<std::shared_ptr<Container>>();  // never freed, on purpose
    kept->push_back(std::move(container));
#endif
}

}  // namespace ombrisk::host
