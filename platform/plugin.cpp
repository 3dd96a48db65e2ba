// Loading plug-in modules and creating their objects by programmatic name.
#include "platform/plugin.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <string_view>

#include "platform/text.hpp"

namespace ombrisk::plugin {

namespace {

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

std::string LastDlError() {
    const char* e = ::dlerror();
    return e ? e : "unknown error";
}

}  // namespace

Loader::Result Loader::Load(const std::filesystem::path& file) {
    Result r;
    ::dlerror();
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        r.status = Status::CannotOpen;
        r.detail = LastDlError();
        return r;
    }
    ::dlerror();
    void* sym = ::dlsym(handle, kEntryPoint);
    if (!sym) {
        r.status = Status::NoEntryPoint;
        r.detail = LastDlError();
        ::dlclose(handle);
        return r;
    }
    auto entry = reinterpret_cast<EntryFunction>(sym);
    const ModuleInfo* info = entry();
    if (!info || info->apiVersion != kApiVersion) {
        r.status = Status::WrongVersion;
        r.detail = info ? "version " + std::to_string(info->apiVersion) + ", expected " + std::to_string(kApiVersion)
                        : "no module information";
        ::dlclose(handle);
        return r;
    }
    // Kept open for the life of the process: objects it made may live anywhere.
    r.module = info;
    if (std::find(modules_.begin(), modules_.end(), info) == modules_.end()) modules_.push_back(info);
    return r;
}

std::vector<std::pair<std::filesystem::path, Loader::Result>> Loader::LoadFolder(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".so" && it->is_regular_file(ec)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
    std::vector<std::pair<std::filesystem::path, Result>> out;
    for (const auto& f : files) out.emplace_back(f, Load(f));
    return out;
}

std::shared_ptr<Object> Loader::Create(const std::string& progId) const {
    auto dot = progId.find('.');
    if (dot != std::string::npos) {
        std::string_view lib(progId.data(), dot), cls(progId.data() + dot + 1, progId.size() - dot - 1);
        for (const ModuleInfo* m : modules_) {
            if (!SameName(m->libraryName, lib)) continue;
            for (std::size_t i = 0; i < m->classCount; ++i) {
                const ClassEntry& c = m->classes[i];
                if (SameName(c.className, cls) && c.create)
                    if (auto obj = c.create()) return obj;
            }
        }
    }
    throw Error(429, u"ombrisk", u"ActiveX component can't create object: " + text::FromUtf8(progId));
}

}  // namespace ombrisk::plugin
