// A library's formats as one table: each parser or exporter describes its contract properties in one
// constant, and one row per class registers it. Initialize and the module's factory list read the same
// table, so adding a format is one reader or writer file and one row.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "roles.hpp"
#include "services.hpp"

namespace ombrisk {

// What a parser tells the host about itself.
struct ParserProperties {
    std::u16string_view name;               // ParserName, also its key in Parsers
    std::u16string_view filterDescription;  // FileFilter: this, one NUL, filterPattern
    std::u16string_view filterPattern;
    std::u16string_view extension;  // FileExtension, without the dot
    bool handleIO = false;          // ParserHandleIO: ParseDocument gets a LogPath
    bool deliverString = true;      // ParserDeliverString: the file's text, else its bytes
    std::u16string_view description;
    bool hasInitialize = true;  // false: ParserInitialize fails with NotSupported, as for a class without one
    // A cheap look at the first bytes of a file (up to kHeadSize): true when they are of this format.
    // Null: the parser cannot tell, and the host goes by the extension alone.
    bool (*recognises)(std::string_view head) = nullptr;
};

// What an exporter tells the host about itself.
struct ExporterProperties {
    std::u16string_view name;  // ExportName, also its key in ExportModules
    std::u16string_view menuCaption;
    std::u16string_view filterDescription;  // FileFilter: this, one NUL, filterPattern
    std::u16string_view filterPattern;
    std::u16string_view extension;
    bool handleAll = false;  // ExportHandleAll: ExportProc with the whole container
    bool handleIO = false;   // ExportHandleIO: writes the target itself
    bool mayAppend = false;  // ExportMayAppend
    std::u16string_view description;
};

inline Text FileFilterOf(std::u16string_view description, std::u16string_view pattern) {
    Text filter(description);
    filter += u'\0';
    filter += pattern;
    return filter;
}

// A parser whose property getters answer from `Self::kProperties` (a ParserProperties).
template <class Self>
class DescribedParser : public LogParser {
public:
    Text FileFilter() const override { return FileFilterOf(P().filterDescription, P().filterPattern); }
    Text FileExtension() const override { return Text(P().extension); }
    bool ParserHandleIO() const override { return P().handleIO; }
    Text ParserName() const override { return Text(P().name); }
    bool ParserDeliverString() const override { return P().deliverString; }
    Text ParserDescription() const override { return Text(P().description); }
    void ParserInitialize() override {
        if (!P().hasInitialize) LogParser::ParserInitialize();
    }
    std::optional<bool> Recognises(std::string_view head) const override {
        if (!P().recognises) return std::nullopt;
        return P().recognises(head);
    }

private:
    static constexpr const ParserProperties& P() { return Self::kProperties; }
};

// An exporter whose property getters answer from `Self::kProperties` (an ExporterProperties).
template <class Self>
class DescribedExporter : public LogExporter {
public:
    Text MenuCaption() const override { return Text(P().menuCaption); }
    Text FileFilter() const override { return FileFilterOf(P().filterDescription, P().filterPattern); }
    Text FileExtension() const override { return Text(P().extension); }
    Text ExportName() const override { return Text(P().name); }
    bool ExportHandleAll() const override { return P().handleAll; }
    bool ExportHandleIO() const override { return P().handleIO; }
    bool ExportMayAppend() const override { return P().mayAppend; }
    Text ExporterDescription() const override { return Text(P().description); }

private:
    static constexpr const ExporterProperties& P() { return Self::kProperties; }
};

// One format of a library: its class, how to make one, and its description (the key is its name).
struct FormatRow {
    const char* className;  // "clsTextFile"; the host creates it as "<library>.<class>"
    std::shared_ptr<Object> (*create)();
    const ParserProperties* parser = nullptr;  // exactly one of the two
    const ExporterProperties* exporter = nullptr;
    // Hands the host's application object to a class that keeps one (it has SetMainObject); else null.
    void (*attach)(Object&, const std::shared_ptr<MainObject>&) = nullptr;

    std::u16string_view Key() const { return parser ? parser->name : exporter->name; }
};

namespace detail {
template <class T>
std::shared_ptr<Object> New() {
    return std::make_shared<T>();
}
template <class T>
constexpr void (*AttachOf())(Object&, const std::shared_ptr<MainObject>&) {
    if constexpr (requires(T& t, const std::shared_ptr<MainObject>& m) { t.SetMainObject(m); })
        return [](Object& o, const std::shared_ptr<MainObject>& m) { static_cast<T&>(o).SetMainObject(m); };
    else
        return nullptr;
}
}  // namespace detail

template <class T>
constexpr FormatRow ParserRow(const char* className) {
    return {className, &detail::New<T>, &T::kProperties, nullptr, detail::AttachOf<T>()};
}
template <class T>
constexpr FormatRow ExporterRow(const char* className) {
    return {className, &detail::New<T>, nullptr, &T::kProperties, detail::AttachOf<T>()};
}

// Initialize's registration: one new object per row, in table order, each added under its name to the
// collection of its kind, which is fetched afresh from `main` for every Add. The first failure ends it;
// what was added before stays.
inline void RegisterFormats(MainObject& main, std::span<const FormatRow> rows,
                            const std::shared_ptr<MainObject>& attached = nullptr) {
    for (const FormatRow& row : rows) {
        std::shared_ptr<Object> object = row.create();
        if (row.attach) row.attach(*object, attached);
        if (row.parser)
            main.Parsers().Add(std::dynamic_pointer_cast<LogParser>(std::move(object)), Text(row.Key()));
        else
            main.ExportModules().Add(std::dynamic_pointer_cast<LogExporter>(std::move(object)), Text(row.Key()));
    }
}

}  // namespace ombrisk
