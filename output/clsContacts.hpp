// Exports the e-mail addresses of all loaded users into one MSN Messenger contact list (.ctt).
#pragma once

#include <memory>

#include "contract/roles.hpp"
#include "modGeneral.hpp"

namespace ombrisk::xml {
class Document;
}

namespace morvath {

class clsContacts : public ombrisk::LogExporter {
public:
    clsContacts();
    ~clsContacts() override;

    ombrisk::Text MenuCaption() const override { return u"Contacts"; }
    ombrisk::Text FileFilter() const override { return FileFilterOf(u"MSN Contact List (*.ctt)", u"*.ctt"); }
    ombrisk::Text FileExtension() const override { return u"ctt"; }
    ombrisk::Text ExportName() const override { return u"Contacts"; }
    bool ExportHandleAll() const override { return true; }
    bool ExportHandleIO() const override { return false; }
    bool ExportMayAppend() const override { return false; }
    ombrisk::Text ExporterDescription() const override {
        return u"Used to export all loaded contacts to a single file";
    }

    // The file is named through the save dialog.
    ombrisk::Text RetriveName(const ombrisk::SessionPtr&, std::int32_t) override { return u""; }
    // Asks for the target and writes every user's address to it, replacing the file as a whole; a
    // cancelled dialog writes nothing. Failures reach the host.
    void ExportProc(const std::shared_ptr<ombrisk::LogContainer>& logContainer,
                    const std::shared_ptr<ombrisk::SaveDialog>& saveDialog) override;

    // The document of the last export, or null before the first.
    const ombrisk::xml::Document* LastDocument() const { return oDocument.get(); }

private:
    std::unique_ptr<ombrisk::xml::Document> oDocument;
};

}  // namespace morvath
