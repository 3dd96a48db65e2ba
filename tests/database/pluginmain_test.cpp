// The library's entry object and what it registers.
#include <gtest/gtest.h>

#include "PluginMain.hpp"
#include "clsInput.hpp"
#include "clsOutput.hpp"
#include "support.hpp"

namespace {

using ombrisk::Text;

// The text holds a NUL between the caption and the pattern, so its length is given: 23 characters
// of caption, the NUL, and 5 of pattern make 29. Built from the bare literal, the text would end
// at the NUL and the comparisons below would miss the pattern.
const Text kFilter(u"Access Database (*.mdb)\0*.mdb", 29);

TEST(PluginMain, DescribesTheLibrary) {
    cellaby::PluginMain p;
    EXPECT_EQ(p.Name(), u"Cellaby");
    EXPECT_EQ(p.Description(), u"Allows input/output of information to a Access-database.");
    EXPECT_FALSE(p.Author().empty());
    EXPECT_FALSE(p.Configurable());
    EXPECT_NO_THROW(p.Configure());
}

TEST(PluginMain, RegistersTheReaderThenTheWriterUnderTheirNamesWithTheApplicationObject) {
    auto main = std::make_shared<ombrisk::host::HostMainObject>();
    cellaby::PluginMain p;
    p.Initialize(main);
    EXPECT_EQ(p.MainObject(), main);
    // These counts stop the test early if Initialize registered too little or too much, before the
    // lookups by name.
    ASSERT_EQ(main->Parsers().Count(), 1);
    ASSERT_EQ(main->ExportModules().Count(), 1);
    // A cast to the concrete type gives null when something else was registered under the name.
    // The assertion below catches that before either pointer is used.
    auto in = std::dynamic_pointer_cast<cellaby::clsInput>(main->Parsers().Item(u"Access Database"));
    auto out = std::dynamic_pointer_cast<cellaby::clsOutput>(main->ExportModules().Item(u"Access Database"));
    ASSERT_TRUE(in && out);
    EXPECT_EQ(in->MainObject(), main);
    EXPECT_EQ(out->MainObject(), main);

    EXPECT_EQ(in->FileFilter(), kFilter);
    EXPECT_EQ(in->FileExtension(), u"mdb");
    EXPECT_TRUE(in->ParserHandleIO());
    EXPECT_TRUE(in->ParserDeliverString());
    EXPECT_EQ(in->ParserDescription(), u"Used to import Access Databases");
    EXPECT_NO_THROW(in->ParserInitialize());

    EXPECT_EQ(out->MenuCaption(), u"");
    EXPECT_EQ(out->FileFilter(), kFilter);
    EXPECT_EQ(out->FileExtension(), u"mdb");
    EXPECT_FALSE(out->ExportHandleAll());
    EXPECT_TRUE(out->ExportHandleIO());
    EXPECT_FALSE(out->ExportMayAppend());
    EXPECT_EQ(out->ExporterDescription(), u"Used to export to a Access Database");
    main->Close();  // the registered objects hold the application object in turn
}

TEST(PluginMain, WithoutAnApplicationObjectInitializeFails) {
    cellaby::PluginMain p;
    // Caught by hand rather than with EXPECT_THROW, because the number, source and description are
    // compared too.
    try {
        p.Initialize(nullptr);
        // Reached when Initialize returns normally, so that a missing error does not pass
        // unnoticed.
        FAIL() << "no error";
    } catch (const ombrisk::Error& e) {
        EXPECT_EQ(e.number, 91);
        EXPECT_EQ(e.source, u"Cellaby");
        EXPECT_EQ(e.description, u"Object variable or With block variable not set");
    }
}

}  // namespace
