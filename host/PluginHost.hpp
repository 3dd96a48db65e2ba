// Loads the plug-in modules of a folder, creates each library's PluginMain and lets it register.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "HostMainObject.hpp"
#include "platform/plugin.hpp"

namespace ombrisk::host {

struct LoadedLibrary {
    std::filesystem::path file;
    std::string library;             // "Quennix"
    std::string typeLibDescription;  // "Ombrisk Input Parsers"
    const plugin::ModuleInfo* module = nullptr;
    std::shared_ptr<PluginMain> main;
    Text name, author, description;
    bool configurable = false;
    // Keys in MainObject's collections this library registered, in registration order.
    std::vector<Text> parserKeys, exporterKeys;
};

struct LoadFailure {
    std::filesystem::path file;
    std::string message;  // one line, naming the file
};

class PluginHost {
public:
    explicit PluginHost(std::shared_ptr<HostMainObject> mainObject);
    // Breaks the cycles between the application object and plug-in objects that keep it.
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Every module of the folder, in name order. What fails is recorded and the rest goes on.
    // With windowModules false, modules marked as opening windows only (the about screen) are left
    // unloaded: the commands that read and write logs start without the window toolkit.
    void LoadFolder(const std::filesystem::path& dir, bool windowModules = true);

    const std::vector<LoadedLibrary>& Libraries() const { return libraries_; }
    const std::vector<LoadFailure>& Failures() const { return failures_; }
    // By library name ("Morvath") or display name ("Morvex"), without regard to case.
    const LoadedLibrary* Find(const std::string& name) const;

    HostMainObject& Main() { return *main_; }

private:
    void Start(const std::filesystem::path& file, const plugin::ModuleInfo& module);

    std::shared_ptr<HostMainObject> main_;
    plugin::Loader loader_;
    std::vector<LoadedLibrary> libraries_;
    std::vector<LoadFailure> failures_;
};

// The class of `object` among the library's classes ("clsTextFile"), or "" when none made it.
std::string ClassOf(const LoadedLibrary& library, const Object& object);

// "error 438 (Quennix): Object doesn't support ..." -- how the host words a failed call.
std::string DescribeError(const Error& e);

}  // namespace ombrisk::host
