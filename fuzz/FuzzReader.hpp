// One reader fed one input: the shared body of every fuzz target and of its replay.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "LogModel.hpp"
#include "platform/datetext.hpp"
#include "platform/diagnostics.hpp"
#include "platform/settings.hpp"
#include "platform/text.hpp"
#include "platform/ui.hpp"

namespace ombrisk::fuzz {

// Deterministic surroundings: a fixed locale, a private settings folder, no message boxes or
// diagnostics on the terminal (a fuzzer prints its own findings).
inline void Quiet() {
    static const bool done = [] {
        datetext::SetLocale("en_US");
        const auto config = std::filesystem::temp_directory_path() / ("ombrisk-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(config);
        settings::SetConfigDir(config);
        ui::SetCurrent(std::make_shared<ui::HeadlessToolkit>());
        diag::SetSink([](const diag::Diagnostic&) {});
        return true;
    }();
    (void)done;
}

// The input as the host hands it to a parser of the given kind. A parser that opens its file itself
// gets a file of this process holding the input.
inline void Parse(LogParser& parser, const std::uint8_t* data, std::size_t size, const char* extension) {
    Quiet();
    auto container = host::NewContainer();
    auto log = container->NewLog(u"fuzz");
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        if (parser.ParserHandleIO()) {
            const auto file = std::filesystem::temp_directory_path() /
                              ("ombrisk-fuzz-" + std::to_string(::getpid()) + "." + extension);
            std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
            parser.ParseDocument(LogPath{text::U(file.string())}, log);
        } else if (parser.ParserDeliverString()) {
            parser.ParseDocument(text::DecodeAuto(bytes), log);
        } else {
            parser.ParseDocument(Bytes(bytes.begin(), bytes.end()), log);
        }
    } catch (const Error&) {
        // A reader may refuse its input; only crashes and undefined behaviour are findings.
    }
    // What was read is used as the host would: every entry's fields are read once.
    for (const auto& s : container->Sessions())
        for (const auto& e : s->Events()) (void)(e->Text().size() + (e->Sender() ? e->Sender()->NickName().size() : 0));
}

}  // namespace ombrisk::fuzz

// Defines the fuzz entry point for reader class `Class`, whose inputs carry `extension`.
#define OMBRISK_FUZZ_READER(Class, extension)                                                   \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {          \
        static Class parser;                                                                     \
        ombrisk::fuzz::Parse(parser, data, size, extension);                                     \
        return 0;                                                                                \
    }
