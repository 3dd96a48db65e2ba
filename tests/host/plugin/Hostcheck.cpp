// A plug-in module that plays every part the host must handle: parsers fed bytes, text or a path,
// one that fails, one that shows a critical message and reports to the diagnostics, exporters that fail half-way or write the
// whole container themselves while driving the progress form. Its results are visible in the model.
#include <string>

#include "contract/contract.hpp"
#include "platform/diagnostics.hpp"
#include "platform/files.hpp"
#include "platform/plugin.hpp"
#include "platform/settings.hpp"
#include "platform/text.hpp"
#include "platform/ui.hpp"

namespace hostcheck {

using namespace ombrisk;

Text Number(std::size_t n) { return text::U(std::to_string(n)); }

// One session whose only participant carries what the parser saw, as nickname and as e-mail.
void Report(const std::shared_ptr<LogClass>& log, const Text& seen) {
    log->AddSession(Variant::FromDate(38352.5), std::vector<ParticipantPair>{{seen, seen}});
}

class Parser : public LogParser {
public:
    Parser(Text name, Text ext, bool io, bool str) : name_(name), ext_(ext), io_(io), str_(str) {}
    Text FileFilter() const override { return name_ + Text(1, u'\0') + u"*." + ext_; }
    Text FileExtension() const override { return ext_; }
    bool ParserHandleIO() const override { return io_; }
    Text ParserName() const override { return name_; }
    bool ParserDeliverString() const override { return str_; }
    Text ParserDescription() const override { return u"Host check: " + name_; }

private:
    Text name_, ext_;
    bool io_, str_;
};

// Bytes: the count and the first byte.
class BytesParser final : public Parser {
public:
    BytesParser() : Parser(u"Bytes", u"bin", false, false) {}
    void ParseDocument(const LogData& d, const std::shared_ptr<LogClass>& log) override {
        const Bytes& b = std::get<Bytes>(d);
        Report(log, u"bytes " + Number(b.size()) + (b.empty() ? Text() : u" first " + Number(b[0])));
    }
};

// Text: the decoded text itself. Its ParserInitialize counts its calls in the settings store.
class TextParser final : public Parser {
public:
    TextParser() : Parser(u"Text", u"utf", false, true) {}
    void ParserInitialize() override {
        const Text n = settings::GetSetting(u"Ombrisk", u"Settings", u"HostcheckInitialized", u"0");
        settings::SaveSetting(u"Ombrisk", u"Settings", u"HostcheckInitialized", Number(std::stoul(text::S(n)) + 1));
    }
    void ParseDocument(const LogData& d, const std::shared_ptr<LogClass>& log) override {
        Report(log, u"text " + std::get<Text>(d));
    }
};

// Path: what it was handed, and the log's name.
class PathParser final : public Parser {
public:
    PathParser() : Parser(u"Path", u"pth", true, true) {}
    void ParseDocument(const LogData& d, const std::shared_ptr<LogClass>& log) override {
        Report(log, u"path " + std::get<LogPath>(d).path + u" log " + log->LogName());
    }
};

// Adds a session, then fails.
class ThrowingParser final : public Parser {
public:
    ThrowingParser() : Parser(u"Throws", u"thr", false, true) {}
    void ParseDocument(const LogData&, const std::shared_ptr<LogClass>& log) override {
        Report(log, u"before the failure");
        throw Error(err::InvalidProcedureCall, u"Hostcheck", u"The document is not what it should be");
    }
};

// Tells the user the file is broken and ends normally; tells the host through the diagnostics only
// what the document asks for: "error" (line 3) or "warning" (line 2).
class CriticalParser final : public Parser {
public:
    CriticalParser() : Parser(u"Critical", u"crit", false, true) {}
    void ParseDocument(const LogData& d, const std::shared_ptr<LogClass>&) override {
        ui::Current().MsgBox(u"A parse error (1) occured", ui::vbCritical | ui::vbOKOnly, u"Hostcheck");
        const Text& doc = std::get<Text>(d);
        if (doc == u"error") diag::Fail(u"the third line is broken", 3);
        if (doc == u"warning") diag::Warn(u"the second line was guessed", 2);
    }
};

class Exporter : public LogExporter {
public:
    Exporter(Text name, bool io) : name_(name), io_(io) {}
    Text MenuCaption() const override { return Text(); }
    Text FileFilter() const override { return name_ + Text(1, u'\0') + u"*.chk"; }
    Text FileExtension() const override { return u"chk"; }
    Text ExportName() const override { return name_; }
    bool ExportHandleAll() const override { return false; }
    bool ExportHandleIO() const override { return io_; }
    bool ExportMayAppend() const override { return false; }
    Text ExporterDescription() const override { return u"Host check: " + name_; }
    Text RetriveName(const SessionPtr& session, std::int32_t userIndex) override {
        return session->Participants().Item(userIndex)->Email();
    }

private:
    Text name_;
    bool io_;
};

// Writes part of its file, then fails.
class HalfWriter final : public Exporter {
public:
    HalfWriter() : Exporter(u"HalfWrite", false) {}
    Text ExportLog(const std::shared_ptr<Object>&, const Text& file, const std::shared_ptr<FileOperation>&) override {
        files::ReplaceAtomically(files::PathOf(file), "half a docu");
        throw Error(err::PathFileAccess, u"Hostcheck", u"The disk went away");
    }
};

// The whole container into its file, counting sessions on the host's progress form.
class WholeWriter final : public Exporter {
public:
    explicit WholeWriter(std::shared_ptr<MainObject> main) : Exporter(u"Whole", true), main_(std::move(main)) {}
    Text ExportLog(const std::shared_ptr<Object>& item, const Text& file, const std::shared_ptr<FileOperation>&) override {
        auto container = std::dynamic_pointer_cast<LogContainer>(item);
        if (!container) throw Error(err::TypeMismatch, u"Hostcheck", u"Type mismatch");
        std::shared_ptr<ProgressForm> progress;
        for (const auto& f : main_->ActiveForms())
            if (f->Name() == u"frmProgress") progress = std::dynamic_pointer_cast<ProgressForm>(f);
        std::string out;
        for (const auto& s : container->Sessions()) {
            (void)s;
            if (progress) {
                progress->progressbar().SetValue(progress->progressbar().Value() + 1);
                progress->lblDescription().SetCaption(u"Adding session " + Number(progress->progressbar().Value()) +
                                                      u" of " + Number(progress->progressbar().Max()));
                out += text::S(progress->lblDescription().Caption()) + "\n";
            }
            main_->AllowEvents();
        }
        files::ReplaceAtomically(files::PathOf(file), out);
        return Text();
    }

private:
    std::shared_ptr<MainObject> main_;
};

class PluginMain final : public ombrisk::PluginMain {
public:
    Text Name() const override { return u"Host check"; }
    Text Author() const override { return u"The Ombrisk developers"; }
    Text Description() const override { return u"Plays the parts the host must handle"; }
    bool Configurable() const override { return false; }
    void Initialize(const std::shared_ptr<MainObject>& main) override {
        main->Parsers().Add(std::make_shared<BytesParser>(), u"Bytes");
        main->Parsers().Add(std::make_shared<TextParser>(), u"Text");
        main->Parsers().Add(std::make_shared<PathParser>(), u"Path");
        main->Parsers().Add(std::make_shared<ThrowingParser>(), u"Throws");
        main->Parsers().Add(std::make_shared<CriticalParser>(), u"Critical");
        main->ExportModules().Add(std::make_shared<HalfWriter>(), u"HalfWrite");
        main->ExportModules().Add(std::make_shared<WholeWriter>(main), u"Whole");
    }
};

}  // namespace hostcheck

OMBRISK_PLUGIN_MODULE("Hostcheck", "Ombrisk Host Check", {"PluginMain", &ombrisk::plugin::Make<hostcheck::PluginMain>})
