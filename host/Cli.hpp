// The `ombrisk` command: global options, the shared state of one run and the commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <memory>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "LogModel.hpp"
#include "PluginHost.hpp"
#include "SessionFilter.hpp"
#include "TerminalProgress.hpp"
#include "TerminalToolkit.hpp"
#include "platform/text.hpp"

namespace ombrisk::host {

inline constexpr int kExitOk = 0, kExitFailed = 1, kExitUsage = 2;
// Warnings printed for one file; the rest are counted.
inline constexpr std::int64_t kWarningsShown = 20;

struct GlobalOptions {
    std::string locale;     // --locale: a name ICU knows, or auto (also when not given)
    std::string timezone;   // --timezone: an IANA zone; empty: TZ, else the system's
    std::string configDir;  // --config-dir
    std::string pluginDir;  // --plugins; empty: the build's plug-in folder
    std::optional<std::string> primaryEmail, primaryNick;
};

// A command line the user got wrong (exit code 2).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class CliContext {
public:
    CliContext(GlobalOptions options, std::ostream& out, std::ostream& err, bool stdinIsTerminal,
               bool stderrIsTerminal);

    // Applies locale and settings folder, installs the toolkit and loads the plug-ins (without the
    // window-only ones when the command does not open windows).
    void Start(bool windowModules = true);

    // The desktop window's face: its toolkit, and where failures and notes go instead of stderr
    // (called from the thread that reads).
    struct Face {
        std::shared_ptr<ui::Toolkit> toolkit;
        std::function<void(const std::string& message, bool failure)> report;
    };
    void Start(Face face);

    // One failure, on stderr; the run ends with exit code 1.
    void Fail(const std::string& message);
    void Note(const std::string& message);  // on stderr, not a failure
    bool Failed() const { return failed_; }
    std::int64_t Failures() const { return failures_; }
    bool StderrIsTerminal() const { return progress_.Enabled(); }
    int ExitCode() const { return failed_ ? kExitFailed : kExitOk; }
    // A file's warnings past the first few are counted, not printed; this says how many were left out.
    void NoteWarningsLeftOut();

    const GlobalOptions& Options() const { return options_; }
    PluginHost& Plugins() { return *plugins_; }
    HostMainObject& Main() { return plugins_->Main(); }
    TerminalToolkit& Toolkit() { return *toolkit_; }
    const std::shared_ptr<TerminalToolkit>& SharedToolkit() const { return toolkit_; }
    TerminalProgress& Progress() { return progress_; }

    std::ostream& out;
    std::ostream& err;

    // The locale a session's file was read in, when each file chose its own: it is written in it.
    void ReadIn(const Session* session, const std::string& locale) { readIn_[session] = locale; }
    std::string LocaleOf(const Session* session) const {
        auto it = readIn_.find(session);
        return it == readIn_.end() ? std::string() : it->second;
    }

private:
    std::map<const Session*, std::string> readIn_;
    GlobalOptions options_;
    bool stdinIsTerminal_;
    std::shared_ptr<TerminalToolkit> toolkit_;
    std::unique_ptr<PluginHost> plugins_;
    TerminalProgress progress_;
    std::optional<Face> face_;
    bool failed_ = false;
    std::int64_t failures_ = 0;
    std::map<std::string, std::int64_t> warningsOf_;  // by file
};

// The number of single-character edits (case aside) that make one word the other, for "did you mean".
std::size_t EditDistance(const std::string& a, const std::string& b);

// A registered parser or exporter: by its key, else by its display name without regard to case.
template <class T, class NameOf>
std::shared_ptr<T> FindRegistered(Collection<std::shared_ptr<T>>& items, const Text& key, NameOf nameOf) {
    if (items.HasKey(key)) return items.Item(key);
    for (const auto& item : items)
        if (item && text::EqualsNoCase(nameOf(*item), key)) return item;
    return nullptr;
}

// What outlives one read in a window that reads again and again: the parsers already started (the
// primary user form is asked once), and a look at each file before it is read (false: stop here).
struct ReadState {
    std::set<LogParser*> initialized;
    std::function<bool(std::size_t done, std::size_t total, const std::string& file)> beforeFile;
    // Offered each readable file with the parser chosen for it; true: the file was dealt with, it is
    // not read into the container (search answers from a database's index).
    std::function<bool(LogParser& parser, const std::string& file)> instead;
};

// Reads every file into `container`, one log each; what fails is reported and the rest goes on.
// An unknown --from key is a usage error, thrown before anything is read.
void ReadInputs(CliContext& ctx, const std::shared_ptr<Container>& container, const std::optional<std::string>& from,
                const std::vector<std::string>& files, ReadState* state = nullptr);

int RunPlugins(CliContext& ctx, bool json);
// A user as people read it: "Nick <e-mail>", "Nick", "<e-mail>", "(no name)", "(nobody)".
std::string Who(const UserPtr& u);
std::string Who(const Text& nickname, const Text& email);
// Keeps a loaded model alive until the process ends: the command exits right after its output, and
// handing millions of entries back to the allocator one by one costs as much as printing them.
// Sanitizer builds free it as usual, so their leak check stays meaningful.
void KeepUntilExit(std::shared_ptr<Container> container);

int RunShow(CliContext& ctx, const std::optional<std::string>& from, bool json, const std::vector<std::string>& files,
            const SessionFilter& filter = {});
struct ConvertOptions {
    std::optional<std::string> from;
    std::string to;
    std::optional<std::string> output;
    std::optional<int> nameBy;
    std::vector<std::string> files;
    bool quiet = false;    // no summary
    bool dryRun = false;   // read and tell what would be written; write nothing
    SessionFilter filter;
};
int RunConvert(CliContext& ctx, const ConvertOptions& options);
// What a per-session export did (or, in a dry run, would do), for the summary after convert.
struct ExportTally {
    std::set<std::filesystem::path> created, merged;  // targets new in this run, and those that were there
    std::int64_t added = 0, present = 0, grown = 0;    // sessions written, already there, grown
    // Sessions given to an exporter that merges them into a file it writes whole: which of them the
    // file held already only the exporter knows.
    std::int64_t merging = 0;
};
// The writing half of `convert`: per-session exporters write below the folder `output`, the others the
// one file `output`. `cancelled` is asked between sessions. With `inputFailed` an exporter that writes
// its file whole from what was read does not run.
void ExportContainer(CliContext& ctx, const std::shared_ptr<LogContainer>& container, LogExporter& exporter,
                     const std::string& key, const std::filesystem::path& output, std::optional<int> nameBy,
                     const std::function<bool()>& cancelled = {}, bool inputFailed = false,
                     ExportTally* tally = nullptr, bool dryRun = false);
int RunSettings(CliContext& ctx, const std::vector<std::string>& args);
struct SearchOptions {
    std::string pattern;
    bool json = false, caseSensitive = false, regex = false;
    std::optional<std::string> from;
    SessionFilter filter;
    std::vector<std::string> files;
};
int RunSearch(CliContext& ctx, const SearchOptions& options);
int RunSessions(CliContext& ctx, const std::optional<std::string>& from, bool json, const SessionFilter& filter,
                const std::vector<std::string>& files);
int RunLocales(CliContext& ctx);
int RunConfigure(CliContext& ctx, const std::string& library);
struct AboutOptions {
    std::optional<std::int64_t> frames;     // stop after this many frames
    std::optional<std::string> screenshot;  // PNG of the last frame
    bool fullscreen = false;
};
int RunAbout(CliContext& ctx, const AboutOptions& options);

// `ombrisk gui [PATH…]`: the desktop window, from the window module; it starts the context itself.
int RunGui(CliContext& ctx, const std::vector<std::string>& paths);

// The whole command line; returns the exit code.
int RunCli(int argc, char** argv);

}  // namespace ombrisk::host
