/*
 * Lists the loaded plug-in libraries with the parsers and exporters each one registered, as
 * indented text or as JSON. RunPlugins walks the libraries once and builds both forms side by
 * side, looking up each registered key in the main object and asking the parser or exporter found
 * there for its properties. Only at the end does it choose which form to print. The exit code
 * depends on the plug-in load failures, not on what was listed.
 */
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Cli.hpp"
#include "platform/text.hpp"

namespace ombrisk::host {

namespace {
using json = nlohmann::ordered_json;

// A file filter in text form: its NUL shown as "|".
std::string FilterText(const Text& filter) {
    std::string s = text::S(filter);
    // A filter of "Logs", NUL, "*.txt" comes out as "Logs|*.txt". Only the text listing goes
    // through here; the JSON keeps the NUL, which the dump writes as an escape.
    for (auto& c : s)
        if (c == '\0') c = '|';
    return s;
}

json ParserJson(const Text& key, const std::string& cls, LogParser& p) {
    // A braced list becomes a JSON object only while each element is a pair starting with a
    // string; one element of another shape would turn the whole into an array. The ordered type
    // prints the keys in the order given here.
    return {{"key", text::S(key)},
            {"class", cls},
            {"ParserName", text::S(p.ParserName())},
            {"FileFilter", text::S(p.FileFilter())},
            {"FileExtension", text::S(p.FileExtension())},
            {"ParserHandleIO", p.ParserHandleIO()},
            {"ParserDeliverString", p.ParserDeliverString()},
            {"ParserDescription", text::S(p.ParserDescription())}};
}

json ExporterJson(const Text& key, const std::string& cls, LogExporter& x) {
    return {{"key", text::S(key)},
            {"class", cls},
            {"ExportName", text::S(x.ExportName())},
            {"MenuCaption", text::S(x.MenuCaption())},
            {"FileFilter", text::S(x.FileFilter())},
            {"FileExtension", text::S(x.FileExtension())},
            {"ExportHandleAll", x.ExportHandleAll()},
            {"ExportHandleIO", x.ExportHandleIO()},
            {"ExportMayAppend", x.ExportMayAppend()},
            {"ExporterDescription", text::S(x.ExporterDescription())}};
}

// For the text listing only: the JSON carries the flags as real booleans.
const char* YesNo(bool b) { return b ? "yes" : "no"; }
}  // namespace

int RunPlugins(CliContext& ctx, bool asJson) {
    auto& main = ctx.Main();
    json libraries = json::array();
    std::string textOut;
    for (const auto& lib : ctx.Plugins().Libraries()) {
        // Fresh for each library, so one without parsers or exporters still gets empty arrays in
        // the JSON, while the text leaves out the heading.
        json parsers = json::array(), exporters = json::array();
        textOut += fmt::format("{} ({})\n  File: {}\n  Name: {}\n  Author: {}\n  Description: {}\n  Configurable: {}\n",
                               lib.library, lib.typeLibDescription, lib.file.string(), text::S(lib.name),
                               text::S(lib.author), text::S(lib.description), YesNo(lib.configurable));
        if (!lib.parserKeys.empty()) textOut += "  Parsers:\n";
        for (const auto& key : lib.parserKeys) {
            // The result is dereferenced at once, so a key the library lists must still be
            // registered here.
            auto& p = *main.Parsers().Item(key);
            const std::string cls = ClassOf(lib, p);
            parsers.push_back(ParserJson(key, cls, p));
            textOut += fmt::format(
                "    {} ({})\n      ParserName: {}\n      FileFilter: {}\n      FileExtension: {}\n      ParserHandleIO: {}\n"
                "      ParserDeliverString: {}\n      ParserDescription: {}\n",
                text::S(key), cls, text::S(p.ParserName()), FilterText(p.FileFilter()), text::S(p.FileExtension()),
                YesNo(p.ParserHandleIO()), YesNo(p.ParserDeliverString()), text::S(p.ParserDescription()));
        }
        if (!lib.exporterKeys.empty()) textOut += "  Exporters:\n";
        for (const auto& key : lib.exporterKeys) {
            auto& x = *main.ExportModules().Item(key);
            const std::string cls = ClassOf(lib, x);
            exporters.push_back(ExporterJson(key, cls, x));
            textOut += fmt::format(
                "    {} ({})\n      ExportName: {}\n      MenuCaption: {}\n      FileFilter: {}\n      FileExtension: {}\n"
                "      ExportHandleAll: {}\n      ExportHandleIO: {}\n      ExportMayAppend: {}\n"
                "      ExporterDescription: {}\n",
                text::S(key), cls, text::S(x.ExportName()), text::S(x.MenuCaption()), FilterText(x.FileFilter()),
                text::S(x.FileExtension()), YesNo(x.ExportHandleAll()), YesNo(x.ExportHandleIO()),
                YesNo(x.ExportMayAppend()), text::S(x.ExporterDescription()));
        }
        libraries.push_back({{"library", lib.library},
                             {"typeLibraryDescription", lib.typeLibDescription},
                             {"file", lib.file.string()},
                             {"Name", text::S(lib.name)},
                             {"Author", text::S(lib.author)},
                             {"Description", text::S(lib.description)},
                             {"Configurable", lib.configurable},
                             {"parsers", parsers},
                             {"exporters", exporters}});
    }
    // The replace handler puts a substitution character where a string is not valid UTF-8; the
    // default handler would throw and lose the whole listing.
    if (asJson)
        ctx.out << json{{"libraries", libraries}}.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
    else
        ctx.out << (textOut.empty() ? "No plug-ins loaded.\n" : textOut);
    // A plug-in that failed to load makes the command fail even though the others were listed.
    return ctx.Plugins().Failures().empty() ? kExitOk : kExitFailed;
}

}  // namespace ombrisk::host
