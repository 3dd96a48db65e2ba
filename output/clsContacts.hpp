// Exports the e-mail addresses of all loaded users into one MSN Messenger contact list (.ctt).
#pragma once

#include <memory>

#include "contract/formats.hpp"
#include "modGeneral.hpp"

namespace ombrisk::xml {
class Document;
}

namespace morvath {

class clsContacts : public ombrisk::DescribedExporter<clsContacts> {
public:
    clsContacts();
    ~clsContacts() override;

    static constexpr ombrisk::ExporterProperties kProperties{
        .name = u"Contacts",
        .menuCaption = u"Contacts",
        .filterDescription = u"MSN Contact List (*.ctt)",
        .filterPattern = u"*.ctt",
        .extension = u"ctt",
        .handleAll = true,
        .handleIO = false,
        .mayAppend = false,
        .description = u"Used to export all loaded contacts to a single file",
    };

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
