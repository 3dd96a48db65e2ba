// The commands that open windows live in a module of their own, loaded when one of them runs, so
// every other command starts without the window toolkit and the libraries it brings.
#include <dlfcn.h>

#include <filesystem>

#include <fmt/format.h>

#include "Cli.hpp"
#include "InstallPaths.hpp"

namespace ombrisk::host {

namespace {

// Beside the plug-ins' folder.
std::filesystem::path WindowModule() { return InstalledPath("lib/ombrisk/ombrisk-windows.so"); }

template <class Entry>
Entry* WindowEntry(CliContext& ctx, const char* name) {
    static void* module = nullptr;
    const std::filesystem::path file = WindowModule();
    if (!module) {
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) {
            ctx.Fail("the window commands are not part of this build (Qt 6 and OpenGL were not found)");
            return nullptr;
        }
        // Global, so that Qt's own plug-ins loaded later see the toolkit the module brought.
        module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (!module) {
            const char* why = ::dlerror();
            ctx.Fail(fmt::format("{}: cannot open the window module: {}", file.string(), why ? why : "unknown error"));
            return nullptr;
        }
    }
    auto* entry = reinterpret_cast<Entry*>(::dlsym(module, name));
    if (!entry) ctx.Fail(fmt::format("{}: the window module has no entry {}", file.string(), name));
    return entry;
}

}  // namespace

int RunAbout(CliContext& ctx, const AboutOptions& options) {
    auto* run = WindowEntry<int(CliContext*, const AboutOptions*)>(ctx, "ombrisk_run_about");
    return run ? run(&ctx, &options) : kExitFailed;
}

int RunGui(CliContext& ctx, const std::vector<std::string>& paths) {
    auto* run = WindowEntry<int(CliContext*, const std::vector<std::string>*)>(ctx, "ombrisk_run_gui");
    return run ? run(&ctx, &paths) : kExitFailed;
}

}  // namespace ombrisk::host
