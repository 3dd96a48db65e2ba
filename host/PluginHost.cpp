/*
 * Starts the modules of a folder one after another: the loader opens each, Start creates its entry
 * object, reads its properties and lets it register with the shared main object. What a library
 * registered is worked out by comparing the collections' counts around that call, so two modules
 * must not be started at the same time. A module that does not load, or whose start raises an
 * Error, leaves a failure record and the next one follows.
 */
#include "PluginHost.hpp"

#include <typeinfo>

#include <fmt/format.h>

#include "platform/text.hpp"

namespace ombrisk::host {

std::string ClassOf(const LoadedLibrary& library, const Object& object) {
    if (!library.module) return std::string();
    for (std::size_t i = 0; i < library.module->classCount; ++i) {
        const auto& entry = library.module->classes[i];
        // The registered objects do not know their class name; a fresh instance of each class does.
        const auto probe = entry.create ? entry.create() : nullptr;
        // typeid sees the dynamic type, so only the exact class matches, not a base class of the
        // object.
        if (probe && typeid(*probe) == typeid(object)) return entry.className;
    }
    return std::string();
}

std::string DescribeError(const Error& e) {
    return fmt::format("error {} ({}): {}", e.number, e.source.empty() ? "unknown source" : text::S(e.source),
                       text::S(e.description));
}

PluginHost::PluginHost(std::shared_ptr<HostMainObject> mainObject) : main_(std::move(mainObject)) {}

PluginHost::~PluginHost() {
    // The entry objects are let go first, while the main object is still open. Close is called
    // explicitly because plug-in objects may still share ownership of the main object, and
    // dropping main_ alone would then not end it.
    libraries_.clear();
    main_->Close();
}

void PluginHost::LoadFolder(const std::filesystem::path& dir, bool windowModules) {
    std::error_code ec;
    // With the error code overload a path that cannot be examined answers false and is recorded
    // like a missing one, instead of throwing.
    if (!std::filesystem::is_directory(dir, ec)) {
        failures_.push_back({dir, fmt::format("{}: the plug-in folder does not exist", dir.string())});
        return;
    }
    auto wanted = [windowModules](std::string_view traits) { return windowModules || traits != plugin::kTraitWindows; };
    for (const auto& [file, result] : loader_.LoadFolder(dir, wanted)) {
        using S = plugin::Loader::Status;
        switch (result.status) {
            case S::Ok: Start(file, *result.module); break;
            case S::CannotOpen:
                failures_.push_back({file, fmt::format("{}: cannot open the module: {}", file.string(), result.detail)});
                break;
            case S::NoEntryPoint:
                failures_.push_back({file, fmt::format("{}: not a plug-in module (no entry point {})", file.string(),
                                                       plugin::kEntryPoint)});
                break;
            case S::WrongVersion:
                failures_.push_back({file, fmt::format("{}: plug-in interface version {} (this host speaks {})",
                                                       file.string(), result.detail, plugin::kApiVersion)});
                break;
        }
    }
}

void PluginHost::Start(const std::filesystem::path& file, const plugin::ModuleInfo& module) {
    LoadedLibrary lib;
    lib.file = file;
    // The module may leave these pointers null, and a std::string must not be built from null.
    lib.library = module.libraryName ? module.libraryName : "";
    lib.typeLibDescription = module.typeLibDescription ? module.typeLibDescription : "";
    lib.module = &module;
    const std::string progId = lib.library + ".PluginMain";
    try {
        lib.main = std::dynamic_pointer_cast<PluginMain>(loader_.Create(progId));
        // Thrown only to reach the handler below, so that a wrong entry object is recorded like
        // any other failed start.
        if (!lib.main) throw Error(err::ObjectRequired, text::U(lib.library), text::U(progId + " is not a plug-in entry object"));
        lib.name = lib.main->Name();
        lib.author = lib.main->Author();
        lib.description = lib.main->Description();
        lib.configurable = lib.main->Configurable();
    } catch (const Error& e) {
        failures_.push_back({file, fmt::format("{}: cannot start {}: {}", file.string(), progId, DescribeError(e))});
        return;
    }
    auto& parsers = main_->Parsers();
    auto& exporters = main_->ExportModules();
    // Positions count from 1 and new entries are expected at the end: with 3 parsers before
    // Initialize and 5 after, the library owns the keys at 4 and 5.
    const std::int32_t parsersBefore = parsers.Count(), exportersBefore = exporters.Count();
    try {
        lib.main->Initialize(main_);
    } catch (const Error& e) {
        // What it registered before failing stays registered, as the host's collections keep it.
        failures_.push_back({file, fmt::format("{}: {}.Initialize failed: {}", file.string(), lib.library, DescribeError(e))});
    }
    for (std::int32_t i = parsersBefore + 1; i <= parsers.Count(); ++i) lib.parserKeys.push_back(parsers.KeyOf(i));
    for (std::int32_t i = exportersBefore + 1; i <= exporters.Count(); ++i) lib.exporterKeys.push_back(exporters.KeyOf(i));
    // Reached after a failed Initialize too, so the keys registered until then still have their
    // library.
    libraries_.push_back(std::move(lib));
}

// The first match in load order wins. The pointer leads into libraries_, so loading another folder
// may invalidate it.
const LoadedLibrary* PluginHost::Find(const std::string& name) const {
    const Text wanted = text::U(name);
    for (const auto& lib : libraries_)
        if (text::EqualsNoCase(text::U(lib.library), wanted) || text::EqualsNoCase(lib.name, wanted)) return &lib;
    return nullptr;
}

}  // namespace ombrisk::host
