// Runs the built `ombrisk` with a private settings folder and the build's plug-ins.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ombrisk::testing {

struct Run {
    int exitCode = -1;
    std::string out, err;
};

// A temporary folder, removed at the end of the test; below `parent` when one is given.
class TempDir {
public:
    TempDir();
    explicit TempDir(const std::filesystem::path& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// bin/ombrisk ARGS... with --config-dir CONFIG --plugins <build plug-ins> --locale en_US before ARGS,
// stdin from /dev/null.
Run Ombrisk(const std::filesystem::path& configDir, const std::vector<std::string>& args);

// Starts bin/ombrisk as Ombrisk does, stdout into `outFile`, stderr into `errFile` or, when `errFd` is
// given, onto that descriptor (a pseudo-terminal); `closeFd` is closed in the child. Returns its pid.
int StartOmbrisk(const std::filesystem::path& configDir, const std::vector<std::string>& args,
                 const std::string& outFile, const std::string& errFile, int errFd = -1, int closeFd = -1);

// The same, running on while the test goes on.
class Running {
public:
    Running(const std::filesystem::path& configDir, const std::vector<std::string>& args);
    ~Running();  // kills a process still running
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    int pid() const { return pid_; }
    // Waits at most `seconds`; a process still running then is killed (exit code 128 + SIGKILL).
    Run Wait(int seconds);

private:
    int pid_ = -1;
    std::filesystem::path capture_;
};

std::string ReadBytes(const std::filesystem::path& file);
void WriteBytes(const std::filesystem::path& file, const std::string& bytes);

// `pattern` with every "{}" replaced by `path`.
std::string Fill(std::string pattern, const std::string& path);

// The boxed header of a Messenger Plus! text log session: its start text and "Nick (mail)" lines.
std::string TextHeader(const std::string& start, const std::vector<std::string>& participants);

// The repository's sample logs.
std::filesystem::path Sample(const std::string& name);

}  // namespace ombrisk::testing
