// Loading plug-in modules and creating their objects by programmatic name.
#include "platform/plugin.hpp"

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string_view>

#include "platform/text.hpp"

namespace ombrisk::plugin {

namespace {

// Compares without regard to ASCII case and independently of the locale; bytes outside A-Z must
// match exactly.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

std::string LastDlError() {
    // dlerror hands over the pending message and clears it, so a second call for the same failure
    // would return null.
    const char* e = ::dlerror();
    return e ? e : "unknown error";
}

// What the file says of itself as a 64-bit little-endian ELF file: whether every segment the loader
// would map lies within it (a module cut short by an interrupted copy makes the loader fault when it
// touches the missing pages), and the text of our traits section.
struct ElfFacts {
    bool elf = false, whole = false;
    std::string traits;
};

ElfFacts Inspect(const std::filesystem::path& file) {
    ElfFacts facts;
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return facts;
    const auto size = static_cast<std::uint64_t>(in.tellg());
    auto read = [&](std::uint64_t at, void* to, std::size_t n) {
        // Written as a subtraction because `at + n` could wrap with offsets taken from a damaged
        // header; the first test keeps `size - at` from going below zero.
        if (at > size || n > size - at) return false;
        in.seekg(static_cast<std::streamoff>(at));
        return static_cast<bool>(in.read(static_cast<char*>(to), static_cast<std::streamsize>(n)));
    };
    Elf64_Ehdr eh{};
    if (!read(0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return facts;
    facts.elf = true;
    if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB) {
        facts.whole = true;  // not ours to judge: the loader says what it makes of it
        return facts;
    }
    // Leaves `elf` true and `whole` false, which makes Load refuse the file. The limit on the
    // count bounds the allocation below.
    if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum > 4096) return facts;
    std::vector<Elf64_Phdr> segments(eh.e_phnum);
    if (!read(eh.e_phoff, segments.data(), segments.size() * sizeof(Elf64_Phdr))) return facts;
    // Compares the size in the file, not in memory: zero-filled data takes up memory but has no
    // bytes in the file.
    for (const Elf64_Phdr& ph : segments)
        if (ph.p_type == PT_LOAD && (ph.p_offset > size || ph.p_filesz > size - ph.p_offset)) return facts;
    // Set before the sections are read, since loading needs just the segments. Whatever goes wrong
    // from here on costs the traits and does not stop Load.
    facts.whole = true;

    if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shstrndx >= eh.e_shnum || eh.e_shnum > 4096) return facts;
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    if (!read(eh.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) return facts;
    const Elf64_Shdr& names = sections[eh.e_shstrndx];
    if (names.sh_size > (1u << 20)) return facts;
    std::string nameTable(names.sh_size, '\0');
    if (!read(names.sh_offset, nameTable.data(), nameTable.size())) return facts;
    constexpr std::string_view kSection = ".ombrisk.traits";
    for (const Elf64_Shdr& sh : sections) {
        // The string's own terminator ends a name that runs to the end of the table, so c_str()
        // cannot read past it.
        if (sh.sh_name >= nameTable.size() || std::string_view(nameTable.c_str() + sh.sh_name) != kSection) continue;
        if (sh.sh_type == SHT_NOBITS || sh.sh_size > 4096) break;
        std::string traits(sh.sh_size, '\0');
        if (read(sh.sh_offset, traits.data(), traits.size())) {
            // The macro stores a C string, so the section includes its terminating zero; the text
            // is cut at the first one.
            traits.resize(std::strlen(traits.c_str()));
            facts.traits = std::move(traits);
        }
        break;
    }
    return facts;
}

}  // namespace

Loader::Result Loader::Load(const std::filesystem::path& file) {
    Result r;
    // Comes before dlopen, which would already map the segments. A file that cannot be read or is
    // not ELF passes through, and dlopen supplies the error text.
    if (const ElfFacts facts = Inspect(file); facts.elf && !facts.whole) {
        r.status = Status::CannotOpen;
        r.detail = "the file is cut short (not all of the module is there)";
        return r;
    }
    ::dlerror();
    // RTLD_NOW resolves function symbols here, so a missing one shows up as CannotOpen and not in
    // the middle of a later call. RTLD_LOCAL keeps the modules' symbols apart, as they all export
    // the same entry name.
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
        // The text is built before dlclose, because `info` points into the module and is gone once
        // that is unmapped.
        r.detail = info ? "version " + std::to_string(info->apiVersion) + ", expected " + std::to_string(kApiVersion)
                        : "no module information";
        ::dlclose(handle);
        return r;
    }
    // Kept open for the life of the process: objects it made may live anywhere.
    r.module = info;
    // Loading the same module twice yields the same static info block, so it is listed once. The
    // order of this list is the order in which Create searches.
    if (std::find(modules_.begin(), modules_.end(), info) == modules_.end()) modules_.push_back(info);
    return r;
}

std::vector<std::pair<std::filesystem::path, Loader::Result>> Loader::LoadFolder(
    const std::filesystem::path& dir, const std::function<bool(std::string_view traits)>& accept) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // A folder that cannot be opened sets `ec` and gives an empty result, not an exception.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".so" && it->is_regular_file(ec)) files.push_back(it->path());
    }
    // Directory order is unspecified; sorting makes the load order, and with it which module
    // Create asks first, the same on every run.
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
    std::vector<std::pair<std::filesystem::path, Result>> out;
    // Failed loads stay in the result with their status, so the caller can report them. A file
    // turned down by `accept` does not appear at all.
    for (const auto& f : files)
        if (!accept || accept(ReadTraits(f))) out.emplace_back(f, Load(f));
    return out;
}

std::string ReadTraits(const std::filesystem::path& file) { return Inspect(file).traits; }

std::shared_ptr<Object> Loader::Create(const std::string& progId) const {
    auto dot = progId.find('.');
    if (dot != std::string::npos) {
        // Splits at the first dot: "Quennix.clsTextFile" gives the library "Quennix" and the class
        // "clsTextFile". Both views point into `progId`.
        std::string_view lib(progId.data(), dot), cls(progId.data() + dot + 1, progId.size() - dot - 1);
        for (const ModuleInfo* m : modules_) {
            if (!SameName(m->libraryName, lib)) continue;
            for (std::size_t i = 0; i < m->classCount; ++i) {
                const ClassEntry& c = m->classes[i];
                // A factory that returns null does not end the search; later entries and modules
                // of the same name still get their turn before the error below.
                if (SameName(c.className, cls) && c.create)
                    if (auto obj = c.create()) return obj;
            }
        }
    }
    throw Error(err::CannotCreateObject, u"ombrisk", u"ActiveX component can't create object: " + text::FromUtf8(progId));
}

}  // namespace ombrisk::plugin
