#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "xml_walk.hpp"
#include "platform/text.hpp"
#include "platform/xml.hpp"

using namespace ombrisk;
using ombrisk::text::U;

namespace {

// A file of this process's own: helpers' test runs share the temporary folder.
std::filesystem::path XmlTemp(const std::string& name) {
    return std::filesystem::temp_directory_path() / ("ombrisk-xml-" + std::to_string(::getpid()) + "-" + name);
}

std::string Utf16(std::u16string_view t, bool bigEndian, bool bom) {
    std::string out;
    if (bom) out += bigEndian ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
    for (char16_t c : t) {
        char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        if (bigEndian) {
            out += hi;
            out += lo;
        } else {
            out += lo;
            out += hi;
        }
    }
    return out;
}

struct EncodingCase {
    const char* name;
    std::string bytes;
};

class XmlEncoding : public ::testing::TestWithParam<EncodingCase> {};

// Every encoding must give the same tree: root <m a="é€"> with text "Grüße €".
TEST_P(XmlEncoding, DecodesToTheSameTree) {
    xml::Document d;
    ASSERT_TRUE(d.Load(xml::Source::Bytes(GetParam().bytes))) << text::S(d.Error().reason);
    xml::Node root = d.Root();
    EXPECT_EQ(root.Name(), u"m");
    EXPECT_EQ(root.Attribute(u"a").value_or(u"?"), u"\u00e9\u20ac");
    EXPECT_EQ(ombrisk::test::InnerText(root), u"Gr\u00fc\u00dfe \u20ac");
}

const std::u16string kBody = u"<m a=\"\u00e9\u20ac\">Gr\u00fc\u00dfe \u20ac</m>";
const std::string kBodyUtf8 = "<m a=\"\xC3\xA9\xE2\x82\xAC\">Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC</m>";

INSTANTIATE_TEST_SUITE_P(
    Matrix, XmlEncoding,
    ::testing::Values(
        EncodingCase{"Utf8Plain", kBodyUtf8},
        EncodingCase{"Utf8Bom", "\xEF\xBB\xBF" + kBodyUtf8},
        EncodingCase{"Utf8Declared", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + kBodyUtf8},
        EncodingCase{"Utf8BomDeclared", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>" + kBodyUtf8},
        EncodingCase{"Utf16LeBom", Utf16(kBody, false, true)},
        EncodingCase{"Utf16BeBom", Utf16(kBody, true, true)},
        EncodingCase{"Utf16LeNoBom", Utf16(kBody, false, false)},
        EncodingCase{"Utf16BeNoBom", Utf16(kBody, true, false)},
        EncodingCase{"Utf16LeBomDeclared", Utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + kBody, false, true)},
        EncodingCase{"Utf16BeNoBomDeclared", Utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + kBody, true, false)},
        EncodingCase{"Windows1252Declared",
                     "<?xml version=\"1.0\" encoding=\"windows-1252\"?><m a=\"\xE9\x80\">Gr\xFC\xDF" "e \x80</m>"}),
    [](const ::testing::TestParamInfo<EncodingCase>& i) { return std::string(i.param.name); });

TEST(XmlEncoding, Latin1DeclaredKeepsC1BytesAsLatin1) {
    xml::Document d;
    ASSERT_TRUE(d.Load(xml::Source::Bytes("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><m>\xE9\x80</m>")));
    EXPECT_EQ(ombrisk::test::InnerText(d.Root()), u"\u00e9\u0080");
}

TEST(XmlEncoding, UnknownEncodingIsRefused) {
    xml::Document d;
    EXPECT_FALSE(d.Load(xml::Source::Bytes("<?xml version=\"1.0\" encoding=\"koi8-r\"?><m/>", u"x.xml")));
    EXPECT_EQ(d.Error().errorCode, static_cast<std::int32_t>(0xC00CE56Eu));
    EXPECT_EQ(d.Error().reason, u"System does not support the specified encoding.");
    EXPECT_EQ(d.Error().url, u"x.xml");
    EXPECT_TRUE(d.Root().IsNull());
}

struct ErrorCase {
    const char* name;
    std::string source;
    std::uint32_t code;
    int line, pos;
    const char16_t* reason;
    const char16_t* srcText;
};

class XmlErrors : public ::testing::TestWithParam<ErrorCase> {};

// The failed document stays empty and tells what the row says.
void ExpectReport(xml::Document& d, const ErrorCase& c, const Text& url) {
    const xml::ParseError& e = d.Error();
    EXPECT_EQ(e.errorCode, static_cast<std::int32_t>(c.code));
    EXPECT_EQ(e.line, c.line);
    EXPECT_EQ(e.linepos, c.pos);
    EXPECT_EQ(e.reason, c.reason);
    EXPECT_EQ(e.srcText, c.srcText);
    EXPECT_EQ(e.url, url);
    EXPECT_TRUE(d.Root().IsNull());
    EXPECT_TRUE(d.DocumentNode().FirstChild().IsNull());
}

TEST_P(XmlErrors, ReportsCodeLinePositionAndSource) {
    xml::Document d;
    EXPECT_FALSE(d.Load(xml::Source::Bytes(GetParam().source, u"in.xml")));
    ExpectReport(d, GetParam(), u"in.xml");
}

// A file is parsed where it lies; its failures must read the same, with or without a BOM.
TEST_P(XmlErrors, SameReportFromAFile) {
    const ErrorCase& c = GetParam();
    const auto path = XmlTemp(std::string(c.name) + ".xml");
    for (const std::string bom : {"", "\xEF\xBB\xBF"}) {
        SCOPED_TRACE(bom.empty() ? "no BOM" : "BOM");
        std::ofstream(path, std::ios::binary) << bom << c.source;
        xml::Document d;
        EXPECT_FALSE(d.Load(xml::Source::File(path)));
        ExpectReport(d, c, U(path.string()));
    }
    std::filesystem::remove(path);
}

// Text handed over to be parsed where it lies: its failures read as those of the text copied.
TEST_P(XmlErrors, SameReportFromTextParsedInPlace) {
    const ErrorCase& c = GetParam();
    xml::Document d;
    EXPECT_FALSE(d.Load(xml::Source::Utf8TextInPlace(c.source, [&] { return c.source; })));
    ExpectReport(d, c, Text());
}

INSTANTIATE_TEST_SUITE_P(
    Table, XmlErrors,
    ::testing::Values(
        ErrorCase{"MissingClosingTagInside", "<Log>\r\n  <Message><Text>hi</Text>\r\n</Log>\r\n", 0xC00CE56Du, 3, 3,
                  u"End tag 'Log' does not match the start tag 'Message'.", u"</Log>"},
        ErrorCase{"MissingClosingTagsAtEnd", "<Log>\n <Message>\n", 0xC00CE553u, 3, 1,
                  u"The following tags were not closed: Message, Log.", u""},
        ErrorCase{"MultipleRoots", "<?xml version=\"1.0\"?>\n<a/>\n  <b/>", 0xC00CE555u, 3, 3,
                  u"Only one top level element is allowed in an XML document.", u"  <b/>"},
        ErrorCase{"TextAtTopLevel", "<a/>\njunk", 0xC00CE556u, 2, 1, u"Invalid at the top level of the document.", u"junk"},
        ErrorCase{"NoRoot", "<?xml version=\"1.0\"?>", 0xC00CE558u, 1, 22,
                  u"XML document must have a top level element.", u"<?xml version=\"1.0\"?>"},
        ErrorCase{"EndTagNotExpected", "<a></a></b>", 0xC00CE552u, 1, 10, u"End tag was not expected at this location.",
                  u"<a></a></b>"},
        ErrorCase{"UnquotedValue", "<a x=1/>", 0xC00CE502u, 1, 6,
                  u"A string literal was expected, but no opening quote character was found.", u"<a x=1/>"},
        ErrorCase{"DuplicateAttribute", "<a x='1' x='2'/>", 0xC00CE554u, 1, 10, u"Duplicate attribute.",
                  u"<a x='1' x='2'/>"},
        ErrorCase{"DuplicateAfterManyAttributes",
                  "<a a1=\"\" a2=\"\" a3=\"\" a4=\"\" a5=\"\" a6=\"\" a7=\"\" a8=\"\" a9=\"\" a10=\"\" a11=\"\" "
                  "a12=\"\" a13=\"\" a14=\"\" a15=\"\" a16=\"\" a17=\"\" a3=\"\"/>",
                  0xC00CE554u, 1, 114, u"Duplicate attribute.",
                  u"<a a1=\"\" a2=\"\" a3=\"\" a4=\"\" a5=\"\" a6=\"\" a7=\"\" a8=\"\" a9=\"\" a10=\"\" a11=\"\" "
                  u"a12=\"\" a13=\"\" a14=\"\" a15=\"\" a16=\"\" a17=\"\" a3=\"\"/>"},
        ErrorCase{"DuplicateOfALateAttribute",
                  "<a a1=\"\" a2=\"\" a3=\"\" a4=\"\" a5=\"\" a6=\"\" a7=\"\" a8=\"\" a9=\"\" a10=\"\" a11=\"\" "
                  "a12=\"\" a13=\"\" a14=\"\" a15=\"\" a16=\"\" a17=\"\" a18=\"\" a17=\"\"/>",
                  0xC00CE554u, 1, 121, u"Duplicate attribute.",
                  u"<a a1=\"\" a2=\"\" a3=\"\" a4=\"\" a5=\"\" a6=\"\" a7=\"\" a8=\"\" a9=\"\" a10=\"\" a11=\"\" "
                  u"a12=\"\" a13=\"\" a14=\"\" a15=\"\" a16=\"\" a17=\"\" a18=\"\" a17=\"\"/>"},
        ErrorCase{"PositionCountsCharactersNotBytes", "<a>\n\xC3\xA9\xC3\xA9</b>", 0xC00CE56Du, 2, 5,
                  u"End tag 'b' does not match the start tag 'a'.", u"\u00e9\u00e9</b>"}),
    [](const ::testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

TEST(XmlErrors, MissingFileNamesTheFile) {
    xml::Document d;
    EXPECT_FALSE(d.Load(xml::Source::File("/nonexistent/dir/log.xml")));
    EXPECT_EQ(d.Error().errorCode, static_cast<std::int32_t>(0x800C0005u));
    EXPECT_EQ(d.Error().url, u"/nonexistent/dir/log.xml");
}

TEST(XmlErrors, Utf16SourceReportsTheDecodedLine) {
    xml::Document d;
    EXPECT_FALSE(d.Load(xml::Source::Bytes(Utf16(u"<a>\r\n<b>\u20ac</c></a>", false, true))));
    EXPECT_EQ(d.Error().line, 2);
    EXPECT_EQ(d.Error().linepos, 7);
    EXPECT_EQ(d.Error().srcText, u"<b>\u20ac</c></a>");
}

TEST(XmlParse, DecodedTextIgnoresTheDeclaredEncoding) {
    xml::Document d;
    ASSERT_TRUE(d.Load(xml::Source::FromText(u"\uFEFF<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\u00e9\u20ac</a>")));
    EXPECT_EQ(ombrisk::test::InnerText(d.Root()), u"\u00e9\u20ac");
    ASSERT_TRUE(d.Load(xml::Source::Utf8TextInPlace("<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\u00e9\u20ac</a>",
                                                    [] { return std::string(); })));
    EXPECT_EQ(ombrisk::test::InnerText(d.Root()), u"\u00e9\u20ac");
}

TEST(XmlParse, WhiteSpaceOnlyTextIsDropped) {
    xml::Document d;
    ASSERT_TRUE(d.Load(xml::Source::Bytes("<a>\n  <b> x </b>\n  <c>  </c>\n</a>")));
    std::vector<xml::Node> kids = ombrisk::test::Children(d.Root());
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(kids[0].Type(), xml::NodeType::Element);
    EXPECT_EQ(ombrisk::test::InnerText(kids[0]), u" x ");
    EXPECT_TRUE(kids[1].FirstChild().IsNull());
}

// Asked to, every way of loading keeps the white space inside the document element; around it
// there is none, as without asking.
struct KeepSpaceCase {
    const char* name;
    std::function<bool(xml::Document&, const std::string&, const xml::LoadOptions&)> load;
};
void PrintTo(const KeepSpaceCase& c, std::ostream* os) { *os << c.name; }
class XmlKeepWhiteSpace : public ::testing::TestWithParam<KeepSpaceCase> {};
TEST_P(XmlKeepWhiteSpace, KeepsTheTextNodesOfWhiteSpace) {
    const std::string source = " \r\n<a>\n  <b> x </b> <c>  </c>\n</a>";
    xml::Document d;
    xml::LoadOptions keep;
    keep.keepWhiteSpaceText = true;
    ASSERT_TRUE(GetParam().load(d, source, keep)) << text::S(d.Error().reason);
    EXPECT_EQ(d.SerializeUtf8(), "<a>\n  <b> x </b> <c>  </c>\n</a>");
    ASSERT_EQ(ombrisk::test::Children(d.Root()).size(), 5u);
    EXPECT_EQ(d.Root().FirstChild().Value(), u"\n  ");
    EXPECT_EQ(ombrisk::test::Children(d.DocumentNode()).size(), 1u);
    // Not asked, the next load drops it.
    ASSERT_TRUE(GetParam().load(d, source, {}));
    EXPECT_EQ(d.SerializeUtf8(), "<a><b> x </b><c/></a>");
}
INSTANTIATE_TEST_SUITE_P(
    Table, XmlKeepWhiteSpace,
    ::testing::Values(
        KeepSpaceCase{"Bytes", [](xml::Document& d, const std::string& s,
                                  const xml::LoadOptions& o) { return d.Load(xml::Source::Bytes(s), o); }},
        KeepSpaceCase{"Utf16Bytes",
                      [](xml::Document& d, const std::string& s, const xml::LoadOptions& o) {
                          const std::string bytes = Utf16(U(s), false, true);
                          return d.Load(xml::Source::Bytes(bytes), o);
                      }},
        KeepSpaceCase{"BytesInPlace",
                      [](xml::Document& d, const std::string& s, const xml::LoadOptions& o) {
                          return d.Load(xml::Source::BytesInPlace(s, [&] { return s; }), o);
                      }},
        KeepSpaceCase{"TextInPlace",
                      [](xml::Document& d, const std::string& s, const xml::LoadOptions& o) {
                          return d.Load(xml::Source::Utf8TextInPlace(s, [&] { return s; }), o);
                      }},
        KeepSpaceCase{"DecodedText",
                      [](xml::Document& d, const std::string& s, const xml::LoadOptions& o) {
                          const Text t = U(s);
                          return d.Load(xml::Source::FromText(t), o);
                      }},
        KeepSpaceCase{"File",
                      [](xml::Document& d, const std::string& s, const xml::LoadOptions& o) {
                          const auto path = XmlTemp("keep-space.xml");
                          std::ofstream(path, std::ios::binary) << s;
                          const bool ok = d.Load(xml::Source::File(path), o);
                          std::filesystem::remove(path);
                          return ok;
                      }}),
    [](const ::testing::TestParamInfo<KeepSpaceCase>& i) { return std::string(i.param.name); });

// The loaders of a file and of UTF-8 text parsed in place show a reader the top element's element
// children, in order, and only those (nested ones, texts and comments not; with no, one or many
// attributes alike); text that cannot be parsed in place (not ending in '>') too.
TEST(XmlParse, LoadShowsEachEntryOfTheTopElement) {
    const std::string log =
        "<?xml version=\"1.0\"?><Log a=\"1\"><m i=\"1\"><m i=\"nested\"/></m>text<!--c--><x/>"
        "<m i=\"3\" j=\"4\" k=\"5\"><y i=\"6\" j=\"7\"/></m></Log>";
    const auto path = XmlTemp("top-children.xml");
    std::ofstream(path, std::ios::binary) << log;
    const std::pair<const char*, std::function<xml::Source()>> sources[] = {
        {"file", [&] { return xml::Source::File(path); }},
        {"in place", [&] { return xml::Source::Utf8TextInPlace(log, [&] { return log; }); }},
        {"in place, a line end after", [&] { return xml::Source::Utf8TextInPlace(log + "\n", [&] { return log + "\n"; }); }},
    };
    for (const auto& [name, source] : sources) {
        std::vector<std::string> seen;
        xml::LoadOptions options;
        options.sawTopChild = [&](const xml::Node& e) {
            seen.push_back(std::string(e.NameUtf8()) + std::string(e.AttributeUtf8("i").value_or("-")));
        };
        xml::Document d;
        EXPECT_TRUE(d.Load(source(), options)) << name;
        EXPECT_EQ(seen, (std::vector<std::string>{"m1", "x-", "m3"})) << name;
    }
    std::filesystem::remove(path);
}

TEST(XmlParse, InternalEntityIsNotExpanded) {
    xml::Document d;
    ASSERT_TRUE(d.Load(xml::Source::Bytes("<!DOCTYPE a [<!ENTITY e \"boom\"><!ENTITY big \"&e;&e;&e;&e;\">]><a x=\"&big;\">&e;&amp;&#65;</a>")));
    EXPECT_EQ(ombrisk::test::InnerText(d.Root()), u"&e;&A");
    EXPECT_EQ(d.Root().Attribute(u"x").value_or(u""), u"&big;");
    EXPECT_EQ(d.SerializeUtf8(), "<a x=\"&amp;big;\">&amp;e;&amp;A</a>");
}

TEST(XmlParse, NavigationAndSearchInDocumentOrder) {
    xml::Document d;
    ASSERT_TRUE(d.Load(xml::Source::FromText(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r><m i=\"1\"><m i=\"2\"/></m><x/><m i=\"3\"/></r>")));
    std::vector<xml::Node> ms = d.ElementsByName(u"m");
    ASSERT_EQ(ms.size(), 3u);
    EXPECT_EQ(ms[1].Attribute(u"i").value_or(u""), u"2");
    EXPECT_EQ(ms[1].Parent(), ms[0]);
    EXPECT_EQ(ombrisk::test::FirstDescendant(d.Root(), u"x").NextSibling(), ms[2]);
    EXPECT_EQ(d.Root().ElementsByName(u"*").size(), 4u);
    EXPECT_FALSE(ms[0].Attribute(u"none").has_value());
    EXPECT_EQ(d.DocumentNode().FirstChild().Type(), xml::NodeType::Declaration);
}

TEST(XmlSerialize, ExactBytes) {
    xml::Document d;
    xml::Node root = d.CreateElement(u"Log");
    d.DocumentNode().AppendChild(root);
    d.DocumentNode().InsertBefore(d.CreateDeclaration(), root);
    d.DocumentNode().InsertBefore(d.CreateProcessingInstruction(u"xml-stylesheet", u"type=\"text/xsl\" href=\"a.xsl\""), root);
    xml::Node m = d.CreateElement(u"Message");
    m.SetAttribute(u"Date", u"a\"b<&>");
    m.SetAttribute(u"Time", u"1");
    m.SetAttribute(u"Date", u"2");  // keeps its place
    root.AppendChild(m);
    xml::Node t = d.CreateElement(u"Text");
    t.SetText(u"x < y & z > \"q\" \u00e9");
    m.AppendChild(t);
    root.AppendChild(d.CreateElement(u"Empty"));
    EXPECT_EQ(d.SerializeUtf8(),
              "<?xml version=\"1.0\"?><?xml-stylesheet type=\"text/xsl\" href=\"a.xsl\"?><Log><Message Date=\"2\" "
              "Time=\"1\"><Text>x &lt; y &amp; z &gt; \"q\" \xC3\xA9</Text></Message><Empty/></Log>");
    EXPECT_EQ(d.Serialize(), text::FromUtf8(d.SerializeUtf8()));
}

TEST(XmlSerialize, LoadedDeclarationLosesItsEncoding) {
    xml::Document d;
    ASSERT_TRUE(d.Load(xml::Source::Bytes(Utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\u20ac</a>", false, true))));
    EXPECT_EQ(d.SerializeUtf8(), "<?xml version=\"1.0\"?><a>\xE2\x82\xAC</a>");
}

TEST(XmlSerialize, UnplacedNodesStayOutOfTheDocument) {
    xml::Document d;
    ASSERT_TRUE(d.Load(xml::Source::Bytes("<r><a/></r>")));
    xml::Node loose = d.CreateElement(u"loose");
    (void)d.CreateDeclaration();
    EXPECT_EQ(d.SerializeUtf8(), "<r><a/></r>");
    EXPECT_EQ(ombrisk::test::Children(d.DocumentNode()).size(), 1u);
    EXPECT_TRUE(loose.Parent().IsNull());
    EXPECT_EQ(d.ElementsByName(u"loose").size(), 0u);
    // Moving an existing node re-parents it.
    xml::Node a = d.Root().FirstChild();
    loose.AppendChild(a);
    d.Root().InsertBefore(loose, xml::Node());
    EXPECT_EQ(d.SerializeUtf8(), "<r><loose><a/></loose></r>");
}

// Children set down as text and written back in their place read as the tree that held them: the
// parent nested or the root, the text before a child or at the end, escapes in the parents' tags.
TEST(XmlSerialize, ChildrenWrittenAsTextWhereTheyWere) {
    const std::string whole =
        "<?xml version=\"1.0\"?><!--c--><r x=\"&lt;&amp;&quot;\"><p a=\"1\" b=\"t&#09;\">"
        "<e n=\"1\">one &amp; &lt;</e><e n=\"2\"/><e n=\"3\">three</e></p><q/></r><?pi d?>";
    struct Case {
        const char* parent;  // "r" or "p"
        int setDown;         // children of the parent, from this one on (1-based), become text
        int keepLast;        // and of those the last ones stay nodes
    };
    for (const Case c : {Case{"p", 1, 0}, Case{"p", 2, 0}, Case{"p", 2, 1}, Case{"p", 1, 2}, Case{"r", 1, 0},
                         Case{"r", 2, 1}}) {
        SCOPED_TRACE(std::string(c.parent) + " " + std::to_string(c.setDown) + " " + std::to_string(c.keepLast));
        xml::Document d;
        ASSERT_TRUE(d.Load(xml::Source::Bytes(whole)));
        const xml::Node parent = std::string(c.parent) == "r" ? d.Root() : d.Root().FirstChild();
        auto children = ombrisk::test::Children(parent);
        const std::size_t from = static_cast<std::size_t>(c.setDown - 1);
        const std::size_t until = children.size() - static_cast<std::size_t>(c.keepLast);
        // The children as printed.
        const std::vector<std::string> printed =
            std::string(c.parent) == "r"
                ? std::vector<std::string>{"<p a=\"1\" b=\"t&#09;\"><e n=\"1\">one &amp; &lt;</e><e n=\"2\"/><e "
                                           "n=\"3\">three</e></p>",
                                           "<q/>"}
                : std::vector<std::string>{"<e n=\"1\">one &amp; &lt;</e>", "<e n=\"2\"/>", "<e n=\"3\">three</e>"};
        std::string text;
        for (std::size_t i = from; i < until; ++i) text += printed[i];
        // Set down: the text stands for them, the nodes after them stay.
        for (std::size_t i = from; i < until; ++i) {
            xml::Node extra = d.CreateElement(u"gone");
            extra.AppendChild(children[i]);
        }
        const xml::Node before = until < children.size() ? children[until] : xml::Node();
        std::string out;
        d.SerializeUtf8([&](std::string_view t) { out += t; }, parent, before, [&] { out += text; });
        EXPECT_EQ(out, whole);
    }
    // A `before` that is no child of the parent: the text goes at the parent's end, never lost.
    {
        xml::Document d;
        ASSERT_TRUE(d.Load(xml::Source::Bytes("<r><p><e/></p><q/></r>")));
        std::string out;
        d.SerializeUtf8([&](std::string_view t) { out += t; }, d.Root().FirstChild(), d.Root().FirstChild().NextSibling(),
                        [&] { out += "<x/>"; });
        EXPECT_EQ(out, "<r><p><e/><x/></p><q/></r>");
    }
}

// Values escaped as the document writes them, character by character, in texts and attributes.
TEST(XmlSerialize, EscapedValuesReadAsTheDocumentWritesThem) {
    std::vector<std::string> values;
    for (int c = 1; c < 128; ++c) values.push_back("a" + std::string(1, static_cast<char>(c)) + "b");
    for (const char* v : {"", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "&amp; <b>\"'\r\n\t"}) values.push_back(v);
    values.push_back(std::string("cut\0off", 7));
    values.push_back(std::string("\0x", 2));
    for (const std::string& v : values) {
        SCOPED_TRACE(testing::PrintToString(v));
        xml::Document d;
        ASSERT_TRUE(d.Load(xml::Source::Bytes("<r/>")));
        xml::Node r = d.Root();
        r.AddAttributeUtf8("a", v);
        xml::Node t = r.AppendElement("t");
        t.SetText(text::FromUtf8(v));
        std::string mine = "<r a=\"";
        xml::AppendEscaped(mine, v, true);
        mine += "\"><t";
        std::string inner;
        xml::AppendEscaped(inner, v, false);
        mine += v.empty() ? "/>" : ">" + inner + "</t>";
        mine += "</r>";
        EXPECT_EQ(mine, d.SerializeUtf8());
    }
}

TEST(XmlSerialize, RoundTripThroughFile) {
    auto path = XmlTemp("roundtrip.xml");
    {
        std::ofstream f(path, std::ios::binary);
        f << "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a>\r\n <b c=\"d&#10;e\">&lt;x&gt;</b>\r\n</a>\r\n";
    }
    xml::Document d;
    ASSERT_TRUE(d.Load(xml::Source::File(path)));
    EXPECT_EQ(d.SerializeUtf8(), "<?xml version=\"1.0\"?><a><b c=\"d&#10;e\">&lt;x&gt;</b></a>");
    std::filesystem::remove(path);
}

}  // namespace

namespace {

// Children read in order and given back every few steps: what is still to come reads unchanged, both
// from a file and from bytes parsed where they lie (escapes and CR LF make the parser move text
// within its bytes; entries cross many pages).
TEST(XmlRelease, ChildrenBeforeTheNextGoAndTheRestReadsAsParsed) {
    std::string doc = "<?xml version=\"1.0\"?>\r\n<log n=\"root\">";
    auto value = [](int i) { return "v" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'x') + "&"; };
    auto text = [](int i) { return "line " + std::to_string(i) + "\n" + std::string(static_cast<std::size_t>(i % 5000), 'y') + "<"; };
    for (int i = 0; i < 3000; ++i)
        doc += "<e a=\"v" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'x') + "&amp;\">line " +
               std::to_string(i) + "\r\n" + std::string(static_cast<std::size_t>(i % 5000), 'y') + "&lt;</e>\r\n";
    doc += "</log>";
    const auto path = XmlTemp("release.xml");
    {
        std::ofstream f(path, std::ios::binary);
        f << doc;
    }
    for (bool fromFile : {true, false}) {
        SCOPED_TRACE(fromFile ? "file" : "bytes in place");
        xml::Document d;
        ASSERT_TRUE(fromFile ? d.Load(xml::Source::File(path))
                             : d.Load(xml::Source::BytesInPlace(doc, [&] { return doc; })));
        const xml::Node root = d.Root();
        int i = 0;
        for (xml::Node e = root.FirstChild(); e; ++i) {
            const xml::Node next = e.NextSibling();
            ASSERT_EQ(e.AttributeUtf8("a"), value(i)) << i;
            ASSERT_EQ(e.FirstChild().ValueUtf8(), text(i)) << i;
            if (i % 7 == 6 && next) d.ReleaseChildrenBefore(root, next);
            e = next;
        }
        EXPECT_EQ(i, 3000);
        EXPECT_EQ(root.AttributeUtf8("n"), "root");
        d.ReleaseChildrenBefore(root, xml::Node());
        EXPECT_EQ(d.SerializeUtf8(), "<?xml version=\"1.0\"?><log n=\"root\"/>");
    }
    std::filesystem::remove(path);
}

}  // namespace

namespace {
// An entry as text: its name, the attributes a..c, and its children in order, recursively.
std::string Dump(const xml::Node& n) {
    std::string out = std::string(n.NameUtf8()) + "[" + std::string(n.ValueUtf8()) + "]";
    for (std::string_view a : {"a", "b", "c"})
        if (std::optional<std::string_view> v = n.AttributeUtf8(a)) out += " " + std::string(a) + "=" + std::string(*v);
    out += "{";
    for (xml::Node c = n.FirstChild(); c; c = c.NextSibling()) out += Dump(c) + ",";
    return out + "}";
}

// Each entry prepared ahead (as its Dump) must reach the calling thread before that entry is read.
struct Prepared {
    std::deque<std::string> records;
    bool inOrder = true;
    void Hook(xml::SlicedReading& reading) {
        reading.prepareEntry = [](const xml::Node& e, std::string& prepared) { prepared += Dump(e) + '\n'; };
        reading.seePrepared = [this](std::string_view prepared) {
            for (std::size_t at = 0, end; (end = prepared.find('\n', at)) != std::string_view::npos; at = end + 1)
                records.emplace_back(prepared.substr(at, end - at));
        };
    }
    void Read(const std::string& dump) {
        inOrder = inOrder && !records.empty() && records.front() == dump;
        if (!records.empty()) records.pop_front();
    }
};
}  // namespace

// Read a slice at a time, a file gives the entries a Load of it gives, in order, both passes alike;
// a file a Load refuses (or whose slices could part otherwise) is left to the Load before any entry
// is read.
TEST(XmlSlices, EntriesAreThoseOfALoadOrTheFileIsLeftToIt) {
    std::string entries;
    for (int i = 0; i < 60; ++i)
        entries += "<m a=\"" + std::to_string(i) + "\" b=\"x&amp;y\"><f><u c=\"k\"/></f><t>text " + std::to_string(i) +
                   " &lt;b&gt;</t></m>";
    const std::string head = "<?xml version=\"1.0\"?>\n<?xml-stylesheet href='a.xsl'?>\n<Log a=\"1\">";
    auto withEntry = [&](const std::string& extra) { return head + entries.substr(0, 800) + extra + entries.substr(800) + "</Log>\n"; };
    struct Row {
        const char* name;
        std::string file;
        bool mustSlice;
    } rows[] = {
        {"plain", head + entries + "</Log>\n", true},
        {"pretty, CR LF, BOM", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<Log>\r\n  " + entries + "\r\n</Log>\r\n", true},
        {"comments and PIs at the ends", "<!--c-->" + head + entries + "</Log><!--d--><?e f?>", true},
        {"a comment holding entries", withEntry("<!-- ><m a=\"no\"></m><m a=\"no\"> -->"), false},
        {"CDATA holding entries", withEntry("<m><t><![CDATA[></m><m a=\"no\">]]></t></m>"), false},
        {"an attribute holding entries", withEntry("<m b=\"></m><m >\"/>"), false},
        {"an entry inside an entry", withEntry("<m a=\"outer\"><x/><m a=\"inner\"/></m>"), false},
        {"text between entries", withEntry("loose text"), false},
        {"a long entry", withEntry("<m><t>" + std::string(5000, 'x') + "</t></m>"), false},
        {"a repeated attribute late", withEntry("<m a=\"1\" a=\"2\"/>"), false},
        {"a repeated attribute of the root", "<Log a=\"1\" a=\"2\">" + entries + "</Log>", false},
        {"an unclosed entry", withEntry("<m><t></m>"), false},
        {"a second root", head + entries + "</Log><Log/>", false},
        {"text after the root", head + entries + "</Log>x", false},
        {"a DOCTYPE", "<!DOCTYPE Log>" + head + entries + "</Log>", false},
        {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><Log>" + entries + "</Log>", false},
        {"cut short", head + entries, false},
    };
    const auto path = XmlTemp("slices.xml");
    for (const Row& row : rows) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << row.file;
        std::vector<std::string> loaded, seen, read;
        xml::Document d;
        const bool loads = d.Load(xml::Source::File(path));
        if (loads)
            for (xml::Node e = d.Root().FirstChild(); e; e = e.NextSibling())
                if (e.Type() == xml::NodeType::Element) loaded.push_back(Dump(e));
        bool before = false;
        xml::SlicedReading reading;
        reading.sliceBytes = 256;
        // Noted on the threads that check the slices, seen in order.
        reading.noteEntry = [](const xml::Node& e, std::string& notes) { notes += Dump(e) + '\n'; };
        reading.seeNotes = [&](std::string_view notes) {
            for (std::size_t at = 0, end; (end = notes.find('\n', at)) != std::string_view::npos; at = end + 1)
                seen.emplace_back(notes.substr(at, end - at));
        };
        reading.beforeReading = [&] { before = true; };
        Prepared prepared;
        prepared.Hook(reading);
        reading.readEntry = [&](const xml::Node& e) {
            EXPECT_TRUE(before) << row.name;
            read.push_back(Dump(e));
            prepared.Read(read.back());
        };
        xml::ParseError error;
        const xml::SlicedResult r = xml::ReadInSlices(path, reading, &error);
        if (row.mustSlice) EXPECT_EQ(r, xml::SlicedResult::Read) << row.name;
        if (!loads) EXPECT_EQ(r, xml::SlicedResult::NotSliced) << row.name;
        if (r == xml::SlicedResult::Read) {
            EXPECT_EQ(seen, loaded) << row.name;
            EXPECT_EQ(read, loaded) << row.name;
            EXPECT_TRUE(prepared.inOrder && prepared.records.empty()) << row.name;
        } else {
            EXPECT_EQ(r, xml::SlicedResult::NotSliced) << row.name;
            EXPECT_TRUE(read.empty() && !before) << row.name;
        }
    }
    std::filesystem::remove(path);
}

// A log without a common root, read a slice at a time, gives every top-level node a Load keeping
// several roots gives, comments and PIs too; text at the top, or a slice its looker refuses, leaves
// the file to the Load.
TEST(XmlSlices, TopLevelNodesAreThoseOfALoadKeepingSeveralRoots) {
    std::string lines;
    for (int i = 0; i < 80; ++i) lines += "<m a=\"" + std::to_string(i) + "\" b=\"x%20y\"/>\n";
    struct Row {
        const char* name;
        std::string file;
        bool mustSlice;
        bool refuse = false;
    } rows[] = {
        {"lines", "<s a=\"start\"/>\n" + lines, true},
        {"declaration, comments, PIs, CR LF", "<?xml version=\"1.0\"?>\r\n<!--c-->" + lines + "<?p q?>\r\n<!-- e -->", true},
        {"no line breaks", "<s/><m a=\"1\"/><!--c--><m a=\"2\"/>" + lines.substr(0, lines.size() - 1), true},
        {"text between the lines", lines.substr(0, 900) + "words\n" + lines.substr(900), false},
        {"an element holding lines", lines.substr(0, 900) + "<m a=\"o\"><m a=\"i\"/></m>" + lines.substr(900), false},
        {"a repeated attribute", lines.substr(0, 900) + "<m a=\"1\" a=\"2\"/>" + lines.substr(900), false},
        {"an unclosed line", lines.substr(0, 900) + "<m a=\"1\">" + lines.substr(900), false},
        {"a declaration later", lines.substr(0, 900) + "<?xml version=\"1.0\"?>" + lines.substr(900), false},
        {"text at the end", lines + "x", false},
        {"a slice refused", lines, false, true},
    };
    const auto path = XmlTemp("slices-top.xml");
    for (const Row& row : rows) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << row.file;
        std::vector<std::string> loaded, read;
        xml::Document d;
        xml::LoadOptions keep;
        keep.keepSeveralRoots = true;
        const bool loads = d.Load(xml::Source::File(path), keep) || d.Error().errorCode == xml::kMultipleRoots;
        for (xml::Node n = d.DocumentNode().FirstChild(); n; n = n.NextSibling()) loaded.push_back(Dump(n));
        xml::SlicedReading reading;
        reading.topLevel = true;
        reading.sliceBytes = 256;
        // Called on other threads, for several slices at once.
        std::atomic<bool> wellCut = true;
        reading.sawSlice = [&](std::string_view bytes) {
            if (bytes.empty() || bytes[0] != '<') wellCut = false;
            return !(row.refuse && bytes.find("a=\"40\"") != std::string_view::npos);
        };
        Prepared prepared;
        prepared.Hook(reading);
        reading.readEntry = [&](const xml::Node& n) {
            read.push_back(Dump(n));
            prepared.Read(read.back());
        };
        xml::ParseError error;
        const xml::SlicedResult r = xml::ReadInSlices(path, reading, &error);
        if (row.mustSlice) EXPECT_EQ(r, xml::SlicedResult::Read) << row.name;
        if (!loads || loaded.empty()) EXPECT_EQ(r, xml::SlicedResult::NotSliced) << row.name;
        EXPECT_TRUE(wellCut) << row.name;
        if (r == xml::SlicedResult::Read) {
            EXPECT_EQ(read, loaded) << row.name;
            EXPECT_TRUE(prepared.inOrder && prepared.records.empty()) << row.name;
        } else EXPECT_TRUE(r == xml::SlicedResult::NotSliced && read.empty()) << row.name;
    }
    std::filesystem::remove(path);
}

// The first descendant of each name in document order: one inside an earlier child comes before a
// later child's, a name met again is passed, a missing one is null.
TEST(XmlParse, FirstDescendantsInDocumentOrder) {
    xml::Document d;
    ASSERT_TRUE(d.Load(xml::Source::Bytes("<e><From i=\"1\"><To i=\"nested\"/></From>t<!--c--><To i=\"2\"/>"
                                          "<From i=\"3\"/><x><Text i=\"4\"><Text i=\"5\"/></Text></x></e>")));
    static constexpr std::string_view kNames[] = {"From", "To", "Text", "None"};
    xml::Node found[std::size(kNames)];
    d.Root().FirstDescendants(kNames, found);
    std::vector<std::string> got;
    for (const xml::Node& n : found) got.push_back(n ? std::string(n.AttributeUtf8("i").value_or("?")) : "null");
    EXPECT_EQ(got, (std::vector<std::string>{"1", "nested", "4", "null"}));
}

namespace {
// Sets how early the threaded ways are taken, for one scope.
struct Walks {
    xml::ThreadedWalks before;
    explicit Walks(const xml::ThreadedWalks& w) : before(xml::SetThreadedWalks(w)) {}
    ~Walks() { xml::SetThreadedWalks(before); }
};
const xml::ThreadedWalks kOneThread{};                 // the tests' documents are far too small for threads
const xml::ThreadedWalks kByCount{5, 7, 1 << 20};      // runs of 7 children after the first 5
const xml::ThreadedWalks kBySource{5, 100000, 200};    // runs of about 200 bytes of source

// 300 children of the top element, unlike each other: nested, escaped, empty, text, comments, PIs.
std::string ManyChildren(const std::string& inside = "") {
    std::string s = "<?xml version=\"1.0\"?>\n<Log F=\"1\" q=\"&quot;\">";
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 6) {
            case 0: s += "<M D=\"" + n + "\" T=\"a&amp;b\"><F><U N=\"x&lt;" + n + "\"/></F><Text S=\"\">t " + n + " &gt;</Text></M>"; break;
            case 1: s += "<E/>"; break;
            case 2: s += "text " + n + " &amp;"; break;
            case 3: s += "<!--c " + n + "-->"; break;
            case 4: s += "<?p " + n + "?>"; break;
            default: s += "<M D=\"" + n + "\">" + std::string(static_cast<std::size_t>(i), 'y') + "</M>"; break;
        }
        if (i == 150) s += inside;
        s += "\n";
    }
    return s + "</Log>\n";
}
}  // namespace

// Printed on workers in runs (by count and by source size), a document gives the bytes it gives
// printed on one thread: whole, and with text inserted before any child (the first, the first of a
// run, one inside a run, the last) or at the end, of the top element or of one nested in it.
TEST(XmlThreaded, PrintsTheBytesOfOneThread) {
    struct Case {
        const char* name;
        std::string doc;
        bool nested;  // insert into the <Many> child of child 151, else into the top element
        int before;   // the index of the child to insert before; -1: at the end; -2: no insertion
        bool moved = false;  // the last 100 children moved to the front first (their source lies after)
    };
    std::string many = "<Many>";
    for (int i = 0; i < 40; ++i) many += "<m i=\"" + std::to_string(i) + "\"/>";
    many += "</Many>";
    const std::string flat = ManyChildren(), nested = ManyChildren(many);
    const Case cases[] = {
        {"whole", flat, false, -2},         {"at the start", flat, false, 0},   {"first of a run", flat, false, 5},
        {"start of a later run", flat, false, 12}, {"inside a run", flat, false, 150}, {"before the last", flat, false, 299},
        {"at the end", flat, false, -1},    {"nested whole", nested, false, -2}, {"nested, inside", nested, true, 20},
        {"nested, at the end", nested, true, -1},  {"nested, at its start", nested, true, 0},
        {"moved, whole", flat, false, -2, true},   {"moved, inside a run", flat, false, 150, true},
    };
    for (const Case& c : cases) {
        xml::Document d;
        ASSERT_TRUE(d.Load(xml::Source::Bytes(c.doc))) << c.name;
        xml::Node parent = d.Root();
        if (c.moved) {
            const std::vector<xml::Node> all = ombrisk::test::Children(parent);
            for (std::size_t i = all.size() - 100; i < all.size(); ++i) parent.InsertBefore(all[i], all[0]);
        }
        if (c.nested) {
            std::vector<xml::Node> found = d.ElementsByName(u"Many");
            ASSERT_EQ(found.size(), 1u);
            parent = found[0];
        }
        const std::vector<xml::Node> children = ombrisk::test::Children(parent);
        const xml::Node before = c.before >= 0 ? children.at(static_cast<std::size_t>(c.before)) : xml::Node();
        const auto print = [&] {
            std::string out;
            int inserted = 0;
            const auto add = [&](std::string_view piece) { out += piece; };
            if (c.before == -2) d.SerializeUtf8(add);
            else d.SerializeUtf8(add, parent, before, [&] { out += "<Inserted/>"; ++inserted; });
            EXPECT_EQ(inserted, c.before == -2 ? 0 : 1) << c.name;
            return out;
        };
        std::string one;
        {
            Walks w(kOneThread);
            one = print();
        }
        EXPECT_NE(one.find(c.before == -2 ? "</Log>" : "<Inserted/>"), std::string::npos) << c.name;
        for (const xml::ThreadedWalks& walks : {kByCount, kBySource}) {
            Walks w(walks);
            EXPECT_EQ(print(), one) << c.name << ", runs of " << walks.runChildren;
        }
    }
    // A writer that fails (a full disk) ends the print with its failure, the workers stopped.
    xml::Document d;
    ASSERT_TRUE(d.Load(xml::Source::Bytes(flat)));
    Walks w(kByCount);
    int pieces = 0;
    EXPECT_THROW(d.SerializeUtf8([&](std::string_view) {
        if (++pieces == 20) throw std::runtime_error("disk full");
    }),
                 std::runtime_error);
}

// Noted on workers in runs, the children of an element are seen in document order, every one of
// them and each once, as one thread sees them; a node created but not inserted is none of them.
TEST(XmlThreaded, NotesTheChildrenInOrder) {
    xml::Document d;
    ASSERT_TRUE(d.Load(xml::Source::Bytes(ManyChildren())));
    (void)d.CreateElement(u"Loose");
    const auto noted = [&] {
        std::vector<std::string> runs;
        d.Root().NoteChildren(
            [](const xml::Node& c, std::string& notes) {
                notes += std::string(c.NameUtf8()) + std::string(c.AttributeUtf8("D").value_or(c.ValueUtf8())) + "|";
            },
            [&](std::string_view notes) { runs.emplace_back(notes); });
        return runs;
    };
    std::vector<std::string> one;
    {
        Walks w(kOneThread);
        one = noted();
    }
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(std::count(one[0].begin(), one[0].end(), '|'), 300) << one[0];
    for (const xml::ThreadedWalks& walks : {kByCount, kBySource}) {
        Walks w(walks);
        const std::vector<std::string> runs = noted();
        EXPECT_GT(runs.size(), 2u);
        std::string all;
        for (const auto& r : runs) all += r;
        EXPECT_EQ(all, one[0]) << "runs of " << walks.runChildren;
    }
}

// Checked on workers in runs, a document that repeats an attribute fails as the single walk makes
// it fail (code, line, position, reason, line text), and a reader's look at the top element's
// children sees the same children in the same order up to the one at fault; early and late in the
// document, deep in a child, in the top element itself, twice (the first counts), and not at all.
// Files, text in place, copied bytes, and a log of several top-level elements kept.
TEST(XmlThreaded, RepeatedAttributeFailsAsTheSingleWalkReportsIt) {
    const std::string deep = "<a><b><c k=\"1\" j=\"2\" k=\"3\"/></b></a>";
    struct Case {
        const char* name;
        std::string doc;
    };
    std::string topLevel;
    for (int i = 0; i < 300; ++i)
        topLevel += "<M D=\"" + std::to_string(i) + "\"" + (i == 250 ? " D=\"again\"" : "") + "/>\n";
    std::string twice = ManyChildren(deep);
    twice.insert(twice.find("<M D=\"12\"") + 2, "D=\"0\" ");
    std::string early = ManyChildren(), late = ManyChildren(), top = ManyChildren();
    early.insert(early.find("<M D=\"6\"") + 2, "D=\"0\" ");        // in the first run
    late.insert(late.find("<M D=\"294\"") + 2, "X=\"\" D=\"0\" ");  // in the last
    top.insert(top.find("<Log F") + 4, " F=\"2\"");
    const Case cases[] = {
        {"none", ManyChildren()}, {"in the first children", ManyChildren().insert(ManyChildren().find("<M D=\"0\"") + 2, "D=\"0\" ")},
        {"early run", early},     {"deep, late", ManyChildren(deep)},
        {"last run", late},       {"top element", top},
        {"twice", twice},         {"several top-level elements", topLevel},
        {"several top-level elements, none repeated", std::string(topLevel).replace(topLevel.find(" D=\"again\""), 11, "")},
    };
    const auto path = XmlTemp("threaded-check.xml");
    struct Result {
        bool loaded;
        xml::ParseError error;
        std::vector<std::string> seen;
        std::size_t topNodes;
    };
    const auto load = [&](const std::string& doc, int source) {
        Result r{};
        xml::LoadOptions options;
        options.keepSeveralRoots = true;
        options.sawTopChild = [&](const xml::Node& e) {
            r.seen.push_back(std::string(e.NameUtf8()) + std::string(e.AttributeUtf8("D").value_or("-")));
        };
        xml::Document d;
        switch (source) {
            case 0: r.loaded = d.Load(xml::Source::File(path), options); break;
            case 1: r.loaded = d.Load(xml::Source::Utf8TextInPlace(doc, [&] { return doc; }), options); break;
            default: r.loaded = d.Load(xml::Source::Bytes(doc)); break;
        }
        r.error = d.Error();
        r.topNodes = ombrisk::test::Children(d.DocumentNode()).size();
        return r;
    };
    for (const Case& c : cases) {
        std::ofstream(path, std::ios::binary) << c.doc;
        for (int source : {0, 1, 2}) {
            SCOPED_TRACE(std::string(c.name) + ", source " + std::to_string(source));
            Result one;
            {
                Walks w(kOneThread);
                one = load(c.doc, source);
            }
            for (const xml::ThreadedWalks& walks : {kByCount, kBySource}) {
                Walks w(walks);
                const Result r = load(c.doc, source);
                EXPECT_EQ(r.loaded, one.loaded);
                EXPECT_EQ(r.error.errorCode, one.error.errorCode);
                EXPECT_EQ(r.error.line, one.error.line);
                EXPECT_EQ(r.error.linepos, one.error.linepos);
                EXPECT_EQ(text::S(r.error.reason), text::S(one.error.reason));
                EXPECT_EQ(text::S(r.error.srcText), text::S(one.error.srcText));
                EXPECT_EQ(r.seen, one.seen);
                EXPECT_EQ(r.topNodes, one.topNodes);
            }
        }
    }
    std::filesystem::remove(path);
    // A reader that fails while it looks ends the load with its failure, the workers stopped.
    Walks w(kByCount);
    xml::LoadOptions options;
    int seen = 0;
    options.sawTopChild = [&](const xml::Node&) {
        if (++seen == 100) throw std::runtime_error("no memory");
    };
    xml::Document d;
    EXPECT_THROW(d.Load(xml::Source::Utf8TextInPlace(ManyChildren(), [] { return ManyChildren(); }), options),
                 std::runtime_error);
}
