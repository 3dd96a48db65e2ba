// Plug-in modules: each exports one C entry returning a versioned info block with its class factories.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contract/formats.hpp"
#include "contract/types.hpp"

namespace ombrisk::plugin {

inline constexpr std::uint32_t kApiVersion = 1;
inline constexpr const char* kEntryPoint = "ombrisk_plugin_module";

struct ClassEntry {
    const char* className;  // "clsTextFile"; the programmatic name is "<library>.<class>"
    std::shared_ptr<Object> (*create)();
};

struct ModuleInfo {
    std::uint32_t apiVersion;
    const char* libraryName;         // "Quennix"
    const char* typeLibDescription;  // "Ombrisk Input Parsers"
    const ClassEntry* classes;
    std::size_t classCount;
};

using EntryFunction = const ModuleInfo* (*)();

template <class T>
std::shared_ptr<Object> Make() {
    return std::make_shared<T>();
}

// The factory list of a library with a formats table: its PluginMain, then every row in table order.
template <class Main>
std::vector<ClassEntry> ClassesOf(std::span<const FormatRow> formats) {
    std::vector<ClassEntry> classes{{"PluginMain", &Make<Main>}};
    for (const FormatRow& row : formats) classes.push_back({row.className, row.create});
    return classes;
}

// Host side. Modules stay loaded for the life of the process: objects they made may live anywhere.
class Loader {
public:
    enum class Status { Ok, CannotOpen, NoEntryPoint, WrongVersion };
    struct Result {
        Status status = Status::Ok;
        std::string detail;  // dlerror text or the version found
        const ModuleInfo* module = nullptr;
    };

    Result Load(const std::filesystem::path& file);
    // Every *.so in the folder, in name order; with `accept`, only those whose traits (see
    // OMBRISK_PLUGIN_TRAITS) it accepts, read from the file without loading it.
    std::vector<std::pair<std::filesystem::path, Result>> LoadFolder(
        const std::filesystem::path& dir, const std::function<bool(std::string_view traits)>& accept = {});

    // "Quennix.clsTextFile"; fails with Error(err::CannotCreateObject, "ActiveX component can't create object") when unknown.
    std::shared_ptr<Object> Create(const std::string& progId) const;
    const std::vector<const ModuleInfo*>& Modules() const { return modules_; }

private:
    std::vector<const ModuleInfo*> modules_;
};

// What a module file says of itself without being loaded: the text of OMBRISK_PLUGIN_TRAITS, "" when
// it has none or is not an ELF file of ours.
std::string ReadTraits(const std::filesystem::path& file);
inline constexpr std::string_view kTraitWindows = "windows";  // opens windows; registers no parser or exporter

}  // namespace ombrisk::plugin

// Marks a module with traits the host can read from its file without loading it, so that a command
// that does not need the module does not pay for the libraries it links either. Use at most once.
#define OMBRISK_PLUGIN_TRAITS(TEXT) \
    extern "C" __attribute__((used, section(".ombrisk.traits"))) const char ombrisk_plugin_traits[] = TEXT

// Declares the module's entry point. Use once per plug-in module:
//   OMBRISK_PLUGIN_MODULE("Quennix", "Ombrisk Input Parsers", {"PluginMain", &Make<PluginMain>}, ...)
#define OMBRISK_PLUGIN_MODULE(LIB, DESC, ...)                                                      \
    extern "C" __attribute__((visibility("default"))) const ::ombrisk::plugin::ModuleInfo*         \
    ombrisk_plugin_module() {                                                                      \
        static const ::ombrisk::plugin::ClassEntry classes[] = {__VA_ARGS__};                      \
        static const ::ombrisk::plugin::ModuleInfo info{::ombrisk::plugin::kApiVersion, LIB, DESC, \
                                                        classes, sizeof(classes) / sizeof(classes[0])}; \
        return &info;                                                                              \
    }

// The same for a library whose classes are its PluginMain and its formats table (contract/formats.hpp):
//   OMBRISK_PLUGIN_LIBRARY("Quennix", "Ombrisk Input Parsers", quennix::PluginMain, quennix::Formats())
#define OMBRISK_PLUGIN_LIBRARY(LIB, DESC, MAIN, FORMATS)                                             \
    extern "C" __attribute__((visibility("default"))) const ::ombrisk::plugin::ModuleInfo*         \
    ombrisk_plugin_module() {                                                                      \
        static const std::vector<::ombrisk::plugin::ClassEntry> classes =                          \
            ::ombrisk::plugin::ClassesOf<MAIN>(FORMATS);                                           \
        static const ::ombrisk::plugin::ModuleInfo info{::ombrisk::plugin::kApiVersion, LIB, DESC, \
                                                        classes.data(), classes.size()};           \
        return &info;                                                                              \
    }
