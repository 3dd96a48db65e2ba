#include "clsContacts.hpp"

#include "platform/files.hpp"
#include "platform/xml.hpp"

namespace morvath {

using ombrisk::Text;

namespace {

Text Indent(std::size_t spaces) { return u"\r\n" + Text(spaces, u' '); }
}  // namespace

clsContacts::clsContacts() = default;
clsContacts::~clsContacts() = default;

void clsContacts::ExportProc(const std::shared_ptr<ombrisk::LogContainer>& logContainer,
                             const std::shared_ptr<ombrisk::SaveDialog>& saveDialog) {
    auto& dialog = Required(saveDialog, kSource);
    dialog.SetFilter(FileFilter());
    dialog.ShowSave(0, u"Save contact");
    const Text file = dialog.File();
    if (file.empty()) return;

    oDocument = std::make_unique<ombrisk::xml::Document>();
    auto& doc = *oDocument;
    auto messenger = doc.CreateElement(u"messenger");
    auto service = doc.CreateElement(u"service");
    auto contactlist = doc.CreateElement(u"contactlist");
    service.SetAttribute(u"name", u".NET Messenger Service");
    messenger = doc.DocumentNode().AppendChild(messenger);

    messenger.AppendChild(doc.CreateTextNode(Indent(2)));
    service = messenger.AppendChild(service);
    service.AppendChild(doc.CreateTextNode(Indent(4)));
    contactlist = service.AppendChild(contactlist);

    for (const auto& user : Required(logContainer, kSource).Users()) {
        auto contact = doc.CreateElement(u"contact");
        contact.SetText(Required(user, kSource).Email());
        contactlist.AppendChild(doc.CreateTextNode(Indent(6)));
        contactlist.AppendChild(contact);
    }

    contactlist.AppendChild(doc.CreateTextNode(Indent(4)));
    service.AppendChild(doc.CreateTextNode(Indent(2)));
    messenger.AppendChild(doc.CreateTextNode(Indent(0)));
    doc.DocumentNode().InsertBefore(doc.CreateDeclaration(u"1.0"), messenger);

    // UTF-8, the encoding of a document without a declared one: every address survives and XML tools
    // read the file (windows-1252 bytes undeclared are not XML). Written whole through a temporary
    // file: a failed write leaves the old file as it was.
    ombrisk::files::ReplaceAtomically(ombrisk::files::PathOf(file), doc.SerializeUtf8());
}

}  // namespace morvath
