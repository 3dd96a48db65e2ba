/*
 * Runs the built program in a child process with its output captured in files, and supplies the
 * folder, file and text helpers that tests use around such a run. StartOmbrisk builds the argument
 * list and spawns the child. Ombrisk then waits for it at once, while Running keeps its pid and
 * leaves the waiting to the caller. Both pass the wait status to Collect, which reads the capture
 * files into a Run, so this must happen before the capture folder is removed. Folder names join
 * the process id and a counter, which keeps concurrent test processes and several folders in one
 * process apart.
 */
#include "support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace ombrisk::testing {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& parent) {
    static std::atomic<int> counter{0};
    path_ = parent /
            ("ombrisk-host-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // A process that had the same id earlier may have left this folder behind; the test must start
    // with an empty one.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // With an error code remove_all reports failure instead of throwing, which would end the
    // program if it left a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string Fill(std::string s, const std::string& path) {
    // The search goes on behind the inserted text, so a path that itself contains "{}" is not
    // filled again. With "a{}b{}" and "/t", the first hit at 1 gives "a/tb{}" and the next search
    // starts at 3.
    for (auto at = s.find("{}"); at != std::string::npos; at = s.find("{}", at + path.size())) s.replace(at, 2, path);
    return s;
}

std::string TextHeader(const std::string& start, const std::vector<std::string>& participants) {
    const std::string separator = "." + std::string(68, '-') + ".\r\n";
    auto box = [](std::string content) {
        // Pads or cuts to 69 bytes, so that with the closing bar a line is 70 wide like the
        // separator (1 + 68 + 1). Longer content loses its end, and the count is of bytes, not of
        // characters.
        content.resize(69, ' ');
        return content + "|\r\n";
    };
    std::string out = separator + box("| Session start: " + start) + box("| Participants:");
    for (const auto& p : participants) out += box("|    " + p);
    return out + separator;
}

std::filesystem::path Sample(const std::string& name) {
    // Goes two levels up from the test data folder: /r/tests/data leads to /r/data/samples.
    return std::filesystem::path(OMBRISK_TEST_DATA).parent_path().parent_path() / "data" / "samples" / name;
}

int StartOmbrisk(const std::filesystem::path& configDir, const std::vector<std::string>& args,
                 const std::string& outFile, const std::string& errFile, int errFd, int closeFd) {
    std::vector<std::string> argv = {std::string(OMBRISK_BIN) + "/ombrisk", "--config-dir", configDir.string(),
                                     "--plugins",   OMBRISK_DEFAULT_PLUGIN_DIR,            "--locale",
                                     "en_US"};
    // convert ends with a summary on stderr: tests that look at stderr for something else run it
    // quiet, and those about the summary say so with --summary, a word of the tests only.
    bool summary = false;
    for (const auto& a : args) {
        if (a == "--summary")
            summary = true;
        else
            argv.push_back(a);
    }
    if (!summary && std::find(args.begin(), args.end(), "convert") != args.end()) argv.push_back("--quiet");
    std::vector<char*> cargv;
    // These pointers lead into the strings of argv, so argv must not change from here until the
    // spawn.
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (errFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child carries out the actions in the order they were added; closing comes last, so that
    // errFd is already duplicated onto stderr even if it is the descriptor to close.
    if (closeFd >= 0) posix_spawn_file_actions_addclose(&actions, closeFd);
    pid_t pid = 0;
    // Returns the error number itself, and does no PATH search: cargv[0] is a full file name.
    const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

namespace {
Run Collect(int status, const std::string& outFile, const std::string& errFile) {
    Run r;
    // A child ended by a signal gets 128 plus its number, as in a shell: SIGKILL (9) gives 137.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadBytes(outFile);
    r.err = ReadBytes(errFile);
    return r;
}
}  // namespace

Run Ombrisk(const std::filesystem::path& configDir, const std::vector<std::string>& args) {
    const auto once = [&] {
        TempDir capture;
        const std::string outFile = (capture / "out").string(), errFile = (capture / "err").string();
        const pid_t pid = StartOmbrisk(configDir, args, outFile, errFile);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return Collect(status, outFile, errFile);
    };
    Run r = once();
    // In the sanitizer build the leak checker's own thread now and then crashes while it stops the
    // dozens of threads that Qt, Mesa and the synthesiser leave at exit of a window command. That is
    // the checker failing, not a finding (a leak is reported differently), and the about screen
    // changes no file of the user: run it once more.
    const bool window = !args.empty() && args.front() == "about";
    if (window && r.err.find("LeakSanitizer has encountered a fatal error") != std::string::npos) r = once();
    return r;
}

Running::Running(const std::filesystem::path& configDir, const std::vector<std::string>& args) {
    static std::atomic<int> counter{0};
    capture_ = std::filesystem::temp_directory_path() /
               ("ombrisk-run-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(capture_);
    pid_ = StartOmbrisk(configDir, args, (capture_ / "out").string(), (capture_ / "err").string());
}

Running::~Running() {
    // After Wait the pid is -1, and kill with -1 would signal every process this user may reach.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(capture_, ec);
}

Run Running::Wait(int seconds) {
    int status = 0;
    for (int waited = 0;; waited += 10) {
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        // Time is counted in sleeps of 10 ms, so the real limit is slightly longer. With 0 seconds
        // the child is polled once and then killed.
        if (waited >= seconds * 1000) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        ::usleep(10000);
    }
    // The child has been reaped and its number may be given to another process, which the
    // destructor must not kill.
    pid_ = -1;
    return Collect(status, (capture_ / "out").string(), (capture_ / "err").string());
}

}  // namespace ombrisk::testing
