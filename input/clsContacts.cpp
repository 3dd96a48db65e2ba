#include "clsContacts.hpp"
#include "modGlobal.hpp"

#include <variant>

#include "clsMSNLog.hpp"
#include "modGlobal.hpp"

namespace quennix {

using ombrisk::Error;
using ombrisk::Text;
namespace xml = ombrisk::xml;

namespace {
const Text kSource(modGlobal::kSource);
}  // namespace

void clsContacts::ParseDocument(const ombrisk::LogData& logData, const std::shared_ptr<ombrisk::LogClass>& logClass) {
    const Text logName = logClass->LogName();
    xml_ = std::make_unique<xml::Document>();
    bool loaded = false;
    if (const Text* t = std::get_if<Text>(&logData)) {
        loaded = xml_->Load(xml::Source::FromText(*t));
    } else {
        const ombrisk::Bytes& b = std::get<ombrisk::Bytes>(logData);
        loaded = xml_->Load(xml::Source::Bytes(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())));
    }
    if (!loaded) throw clsMSNLog::ReportParseError(xml_->Error(), logName);

    // Element names are not looked at: the service element, then the contact list, then the contacts.
    xml::Node service = xml_->Root().FirstChild();
    if (!service) throw Error(ombrisk::err::ObjectNotSet, kSource, u"The contact list " + logName + u" has no service element");
    xml::Node list = service.FirstChild();
    if (!list) throw Error(ombrisk::err::ObjectNotSet, kSource, u"The contact list " + logName + u" has no list of contacts");

    ombrisk::NickNameList nicknames;  // one collection serves every contact of the document
    for (xml::Node contact = list.FirstChild(); contact; contact = contact.NextSibling()) {
        if (contact.Type() != xml::NodeType::Element)
            throw Error(ombrisk::err::TypeMismatch, kSource,
                        u"The list of contacts in " + logName + u" holds text where a contact belongs");
        // The list writer leaves the element of a user without an address empty; that user is read back.
        xml::Node value = contact.FirstChild();
        if (value && value.Type() != xml::NodeType::Text && value.Type() != xml::NodeType::CData)
            throw Error(ombrisk::err::TypeMismatch, kSource,
                        u"A contact in " + logName + u" holds <" + value.Name() + u"> instead of an e-mail address");
        logClass->AddUser(nicknames, value ? value.Value() : Text());
    }
    logClass->SetLogIgnore(true);
}

// A contact list is an XML document whose element is <messenger>.
bool clsContacts::RecognisesHead(std::string_view head) {
    const ombrisk::Text text = modGlobal::HeadText(head);
    return modGlobal::FirstElementName(text) == u"messenger";
}

}  // namespace quennix
