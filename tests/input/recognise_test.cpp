// Each reader's look at a file's first bytes: which readers take which heads.
#include <gtest/gtest.h>

#include <string>

#include "clsContacts.hpp"
#include "clsGaimLog.hpp"
#include "clsMSNLog.hpp"
#include "clsTextFile.hpp"
#include "clsTrillian.hpp"

namespace {

struct HeadCase {
    const char* name;
    std::string head;
    std::string readers;  // initials of those that recognise it: T text log, M MSN, C contacts, G Gaim, R Trillian
};
void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

const std::string kRule = "." + std::string(68, '-') + ".";

class Recognise : public ::testing::TestWithParam<HeadCase> {};

TEST_P(Recognise, OnlyTheFormatsOwnReaderTakesIt) {
    const std::string& h = GetParam().head;
    std::string got;
    if (quennix::clsTextFile::RecognisesHead(h)) got += "T";
    if (quennix::clsMSNLog::RecognisesHead(h)) got += "M";
    if (quennix::clsContacts::RecognisesHead(h)) got += "C";
    if (quennix::clsGaimLog::RecognisesHead(h)) got += "G";
    if (quennix::clsTrillian::RecognisesHead(h)) got += "R";
    EXPECT_EQ(got, GetParam().readers);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, Recognise,
    ::testing::Values(
        HeadCase{"TextLogCrLf", kRule + "\r\n| Session start: 12/31/2004 |\r\n", "T"},
        HeadCase{"TextLogLfAfterEmptyLines", "\n\n" + kRule + "\n| D\xC3\xA9" "but de la session : 26 d\xC3\xA9" "cembre 2003 |\n", "T"},
        HeadCase{"TextLogUtf16LE", std::string("\xFF\xFE.\0-\0-\0-\0-\0-\0-\0-\0-\0-\0-\0-\0.\0\r\0\n\0|\0 \0", 36), "T"},
        HeadCase{"RuleWithoutABoxAfterIt", kRule + "\r\nsome text\r\n", ""},
        HeadCase{"MsnHistoryWithStylesheet",
                 "<?xml version=\"1.0\"?>\n<?xml-stylesheet type='text/xsl' href='MessageLog.xsl'?>\n<Log FirstSessionID=\"1\">", "M"},
        HeadCase{"MsnHistoryWithBomAndComment", "\xEF\xBB\xBF<!-- saved --><Log>", "M"},
        HeadCase{"ContactList", "<?xml version=\"1.0\"?>\n<messenger>\n  <service name=\".NET Messenger Service\">", "C"},
        HeadCase{"TrillianLog", "<session type=\"start\" time=\"1100000000\" medium=\"MSN\"/>\n<message/>", "R"},
        HeadCase{"GaimPage", "<html><head><meta http-equiv=\"content-type\"><title>Conversation with bob</title>", "G"},
        HeadCase{"PidginPageWithDoctype", "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\n<HTML><HEAD>", "G"},
        HeadCase{"Readme", "tools/run convert data/samples/messengerplus-en_US.txt --to MessengerPlus\n# Ombrisk\n| a | b |\n", ""},
        HeadCase{"OtherXml", "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>", ""},
        HeadCase{"Binary", std::string("\x7F" "ELF\x02\x01\x01\0\0\0", 10), ""},
        HeadCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
