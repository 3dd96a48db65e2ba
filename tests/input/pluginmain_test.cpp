// The library's entry object and the registration of its parsers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PluginMain.hpp"
#include "contract/contract.hpp"

namespace {

using ombrisk::Text;

// A host application object that counts how often its parser collection is fetched.
class FakeMain : public ombrisk::MainObject {
public:
    ombrisk::Collection<std::shared_ptr<ombrisk::LogParser>>& Parsers() override {
        ++parserFetches;
        return parsers;
    }
    ombrisk::Collection<std::shared_ptr<ombrisk::LogExporter>>& ExportModules() override { return exporters; }
    ombrisk::Collection<std::shared_ptr<ombrisk::HostForm>>& ActiveForms() override { return forms; }
    void AllowEvents() override {}

    int parserFetches = 0;
    ombrisk::Collection<std::shared_ptr<ombrisk::LogParser>> parsers;
    ombrisk::Collection<std::shared_ptr<ombrisk::LogExporter>> exporters;
    ombrisk::Collection<std::shared_ptr<ombrisk::HostForm>> forms;
};

TEST(PluginMain, Identity) {
    quennix::PluginMain m;
    EXPECT_EQ(m.Name(), u"Quennix");
    EXPECT_EQ(m.Author(), u"The Ombrisk developers");
    EXPECT_EQ(m.Description(), u"Is capable of parsing both MSN Messenger and Messenger Plus!-logs");
    EXPECT_FALSE(m.Configurable());
}

TEST(PluginMain, HasNoConfiguration) {
    quennix::PluginMain m;
    try {
        m.Configure();
        FAIL() << "no error";
    } catch (const ombrisk::Error& e) {
        EXPECT_EQ(e.number, ombrisk::err::NotSupported);
        EXPECT_EQ(e.source, u"");
        EXPECT_EQ(e.description, u"Object doesn't support this property or method: Configure");
    }
}

TEST(PluginMain, RegistersParsersUnderTheirNamesInOrder) {
    const std::vector<Text> order{u"MessengerPlus", u"MSN Messenger", u"MSN Contact List", u"Gaim Chat-log",
                                  u"Trillian"};
    auto host = std::make_shared<FakeMain>();
    quennix::PluginMain m;
    m.Initialize(host);

    std::vector<Text> keys;
    for (std::int32_t i = 1; i <= host->parsers.Count(); ++i) {
        keys.push_back(host->parsers.KeyOf(i));
        EXPECT_EQ(host->parsers.Item(i)->ParserName(), keys.back());
    }
    EXPECT_EQ(keys, order);
    EXPECT_EQ(host->parserFetches, 5);
}

TEST(PluginMain, EveryInitializeRegistersNewObjectsAndKeepsLastHost) {
    auto first = std::make_shared<FakeMain>();
    auto second = std::make_shared<FakeMain>();
    quennix::PluginMain m;
    m.Initialize(first);
    m.Initialize(second);
    EXPECT_EQ(quennix::gMainObject, second);
    ASSERT_EQ(first->parsers.Count(), second->parsers.Count());
    for (std::int32_t i = 1; i <= first->parsers.Count(); ++i)
        EXPECT_NE(first->parsers.Item(i), second->parsers.Item(i));
}

}  // namespace
