// The host's services as plug-ins see them: the progress form, AllowEvents, text files, snapshots.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "HostFileOperation.hpp"
#include "HostMainObject.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "platform/ui.hpp"
#include "platform/xml.hpp"
#include "support.hpp"

namespace {

using ombrisk::Text;
using ombrisk::host::HostMainObject;
using ombrisk::testing::ReadBytes;
using ombrisk::testing::TempDir;
using ombrisk::testing::WriteBytes;

TEST(HostMainObject, TheProgressFormIsOpenByNameAndShowsEveryChange) {
    auto main = std::make_shared<HostMainObject>();
    std::vector<std::string> seen;
    // Records the whole state at each notification, so the list shows both how often the form
    // reported and what could be seen at that moment.
    main->Progress().OnChange = [&](ombrisk::host::HostProgressForm& f) {
        seen.push_back(std::to_string(f.progressbar().Value()) + "/" + std::to_string(f.progressbar().Max()) + " " +
                       ombrisk::text::S(f.lblDescription().Caption()));
    };
    main->Progress().Reset(5);
    // as an exporter finds and drives it
    std::shared_ptr<ombrisk::ProgressForm> form;
    for (const auto& f : main->ActiveForms())
        if (f->Name() == u"frmProgress") form = std::dynamic_pointer_cast<ombrisk::ProgressForm>(f);
    // The cast gives null when the form is of another type, and the loop gives null when no form
    // has the name. Stopping here keeps the next lines from using a null pointer.
    ASSERT_NE(form, nullptr);
    form->progressbar().SetValue(form->progressbar().Value() + 1);
    form->lblDescription().SetCaption(u"Adding session 1 of 5");
    // Reset, the new value and the new caption each report once. The first two entries end in a
    // space because the caption is still empty.
    EXPECT_EQ(seen, (std::vector<std::string>{"0/5 ", "1/5 ", "1/5 Adding session 1 of 5"}));
}

TEST(HostMainObject, AllowEventsLetsTheToolkitAnswerPendingForms) {
    auto toolkit = std::make_shared<ombrisk::ui::HeadlessToolkit>();
    int answered = 0;
    // The script stands in for the user. It counts its runs, so the check below shows that the
    // shown form was answered exactly once.
    toolkit->script = [&](ombrisk::ui::Form&) { ++answered; };
    ombrisk::ui::SetCurrent(toolkit);
    auto form = std::make_shared<ombrisk::ui::Form>(ombrisk::ui::FormDesc{u"frmX", u"X", 0, 0, false, {}});
    toolkit->Show(form);
    HostMainObject main;
    main.AllowEvents();
    EXPECT_EQ(answered, 1);
    // The current toolkit outlives this test, and its script refers to the local counter. A fresh
    // toolkit takes its place so that no later test can run that script.
    ombrisk::ui::SetCurrent(std::make_shared<ombrisk::ui::HeadlessToolkit>());
}

// exists is separate from oldBytes because a missing file and an empty one are different cases,
// though both have no bytes.
struct AppendCase {
    const char* name;
    bool exists;
    std::string oldBytes;
    Text appended;
    std::string expected;
};

void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.name; }

class PendingAppend : public ::testing::TestWithParam<AppendCase> {};

TEST_P(PendingAppend, KeepsTheFilesEncoding) {
    const auto& c = GetParam();
    TempDir dir;
    const auto file = dir / "log.txt";
    // For a case without a file nothing is written, so Append meets a path that does not exist
    // yet.
    if (c.exists) WriteBytes(file, c.oldBytes);
    ombrisk::host::PendingTargets pending;
    pending.Append(file, c.appended);
    EXPECT_TRUE(pending.Flush().empty());
    EXPECT_EQ(ReadBytes(file), c.expected);
}

// The old bytes decide how the new text is written: the euro sign becomes the single byte 80 in a
// windows-1252 file, while pure ASCII is already valid UTF-8 and takes UTF-8. The UTF-16 rows pass
// their lengths because the zero bytes would otherwise end the string, and their literal is split
// after the byte order mark because the letter a would be read as another hex digit. In "a\nb"
// plus "c\r\nd\r\n", a line feed first ends b, then the new line ends are turned into line feeds
// as well.
INSTANTIATE_TEST_SUITE_P(
    Files, PendingAppend,
    ::testing::Values(AppendCase{"NewFileIsUtf8WithoutBom", false, "", u"J\u00f6rg", "J\xC3\xB6rg"},
                      AppendCase{"EmptyFileIsUtf8WithoutBom", true, "", u"J\u00f6rg", "J\xC3\xB6rg"},
                      AppendCase{"AsciiFileTakesUtf8", true, "abc\n", u"\u00e9", "abc\n\xC3\xA9"},
                      AppendCase{"Windows1252", true, "\xE9t\xE9\r\n", u"\u00f6\u20ac", "\xE9t\xE9\r\n\xF6\x80"},
                      AppendCase{"Utf16LE", true, std::string("\xFF\xFE" "a\0\r\0\n\0", 8), u"\u00e9",
                                 std::string("\xFF\xFE" "a\0\r\0\n\0\xE9\0", 10)},
                      // an open last line is ended first, in the file's own line end
                      AppendCase{"OpenLastLineOfAnLfFile", true, "a\nb", u"c\r\nd\r\n", "a\nb\nc\nd\n"},
                      AppendCase{"OpenLastLineOfACrFile", true, "a\rb", u"c\r\n", "a\rb\rc\r"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PendingTargets, ANewTargetExistsAtOnceAndLaterChangesWaitForTheFlush) {
    TempDir dir;
    const auto file = dir / "log.txt";
    ombrisk::host::PendingTargets pending;
    // Shares the pending targets with the test, which is how LoadFile below can answer text that
    // has not reached the disk.
    ombrisk::host::HostFileOperation op(&pending);
    pending.Append(file, u"one");
    EXPECT_EQ(ReadBytes(file), "one") << "an exporter asking whether the target exists must see it";
    pending.Append(file, u"two");
    // The file now exists, so the second append is only held in memory until Flush.
    EXPECT_EQ(ReadBytes(file), "one");
    EXPECT_EQ(op.LoadFile(ombrisk::text::U(file.string())), u"onetwo") << "LoadFile sees the target as it now stands";
    // Replaces the whole text, both the part already on disk and the part still waiting, so the
    // flush leaves only "three".
    pending.Replace(file, u"three");
    EXPECT_TRUE(pending.Flush().empty());
    EXPECT_EQ(ReadBytes(file), "three");
}

TEST(PendingTargets, AnExistingTargetIsReadOnceAndWrittenOnce) {
    TempDir dir;
    const auto file = dir / "log.txt";
    WriteBytes(file, "old\r\n");
    ombrisk::host::PendingTargets pending;
    pending.Append(file, u"a\r\n");
    WriteBytes(file, "changed behind our back");  // shows that the second append does not re-read
    pending.Append(file, u"b\r\n");
    EXPECT_EQ(ReadBytes(file), "changed behind our back");
    EXPECT_TRUE(pending.Flush().empty());
    // Flush writes the text as read at the first append plus both additions, so the bytes put
    // there in between are overwritten.
    EXPECT_EQ(ReadBytes(file), "old\r\na\r\nb\r\n");
}

// A target's text goes to a reader that parses it for the exporter only where the exporter's parse of
// LoadUtf8's text and a reading of the file both parse that text; otherwise each reads the file its
// own way, as before.
TEST(PendingTargets, ATargetsTextIsHandedOutOnlyWhereItReadsAsItsFile) {
    struct Row {
        const char* name;
        std::string bytes;
        // No value means that XmlText hands out nothing for this file.
        std::optional<std::string> text;
    };
    const std::string log = "<Log><Message><Text>caf\xC3\xA9</Text></Message></Log>";
    const std::string declared = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + log + "\r\n";
    const std::string behindBom = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + log;
    // A byte order mark is left out of the text handed out and outranks the declaration, which
    // itself stays in the text. Without the mark, a Latin-1 declaration would make the two bytes
    // of the accented letter two characters, so the readings differ and nothing is handed out. In
    // the row that is not UTF-8, byte E9 is followed by "<" and not by a continuation byte.
    const Row rows[] = {
        {"plain", log, log},
        {"BOM", "\xEF\xBB\xBF" + log, log},
        {"declared UTF-8, line end after", declared, declared},
        {"declared windows-1252 behind a BOM", "\xEF\xBB\xBF" + behindBom, behindBom},
        {"declared Latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + log, std::nullopt},
        {"an encoding the parser lacks", "<?xml version=\"1.0\" encoding=\"ebcdic\"?>" + log, std::nullopt},
        {"not UTF-8", "<Log><Text>caf\xE9</Text></Log>", std::nullopt},
        {"UTF-16", std::string("\xFF\xFE<\0L\0/\0>\0", 10), std::nullopt},
        {"empty", "", std::nullopt},
    };
    TempDir dir;
    const auto file = dir / "history.xml";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteBytes(file, row.bytes);
        // A new object for every row, since one that had already read the path could answer with
        // an earlier row's text.
        ombrisk::host::PendingTargets pending;
        EXPECT_EQ(pending.XmlText(file), row.text);
    }
    // What the reader parsed goes to the exporter of that target, once; not after the target was
    // dropped or changed in this run.
    WriteBytes(file, log);
    ombrisk::host::PendingTargets pending;
    auto fileOperation = std::make_shared<ombrisk::host::HostFileOperation>(&pending);
    const Text path(file.u16string());
    auto document = std::make_shared<ombrisk::xml::Document>();
    pending.KeepParsedXml(file, document);
    // Asking for another path gives nothing and must not use up the kept document, which the next
    // line still receives.
    EXPECT_EQ(fileOperation->TakeParsedXml(Text(dir.path().u16string()) + u"/other.xml"), nullptr);
    EXPECT_EQ(fileOperation->TakeParsedXml(path), document);
    EXPECT_EQ(fileOperation->TakeParsedXml(path), nullptr);
    pending.KeepParsedXml(file, document);
    pending.DropParsedXml();
    EXPECT_EQ(fileOperation->TakeParsedXml(path), nullptr);
    pending.KeepParsedXml(file, document);
    // After the change, the kept document no longer matches the target. It is gone, XmlText
    // refuses too, and even a document kept afterwards is not handed out.
    pending.Replace(file, u"<Log/>");
    EXPECT_EQ(fileOperation->TakeParsedXml(path), nullptr);
    EXPECT_EQ(pending.XmlText(file), std::nullopt);
    pending.KeepParsedXml(file, document);
    EXPECT_EQ(fileOperation->TakeParsedXml(path), nullptr);
}

TEST(PendingTargets, AWindows1252TargetRefusesTextItsCodePageLacks) {
    TempDir dir;
    const auto file = dir / "log.txt";
    WriteBytes(file, "caf\xE9\r\n");
    ombrisk::host::PendingTargets pending;
    try {
        // The euro sign exists in windows-1252 but the two characters before it do not. The text
        // is refused as a whole, not written with gaps or substitutes.
        pending.Append(file, u"\u65E5\u672C \u20AC");
        FAIL() << "expected a refusal";
    } catch (const ombrisk::Error& e) {
        EXPECT_EQ(e.number, ombrisk::err::InvalidProcedureCall);
        EXPECT_EQ(e.description, ombrisk::text::U(file.string()) +
                                     u": the file is in the windows-1252 code page, which lacks characters of the "
                                     u"new text; nothing was appended (export into a new file instead)");
    }
    // The refusal leaves the target usable: the final bytes are the old line plus this text only,
    // with the euro sign as byte 80.
    pending.Append(file, u"\u20AC ok");  // what the code page has is still appended
    EXPECT_TRUE(pending.Flush().empty());
    EXPECT_EQ(ReadBytes(file), "caf\xE9\r\n\x80 ok");
}

struct SnapshotCase {
    const char* name;
    bool existedBefore;
    bool existsAfterStep;
    // These two default to false, so the rows that copy the old content can leave them out.
    bool byLink = false;    // the old file kept under a second name
    bool replaced = false;  // the step writes a new file and renames it over the old
};

void PrintTo(const SnapshotCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> NamesIn(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // The order in which a directory is listed is unspecified, so the names are sorted before they
    // are compared.
    std::sort(out.begin(), out.end());
    return out;
}

class FileSnapshot : public ::testing::TestWithParam<SnapshotCase> {};

TEST_P(FileSnapshot, RestoreGivesBackWhatWasThere) {
    const auto& c = GetParam();
    TempDir dir;
    const auto file = dir / "target.xml";
    if (c.existedBefore) WriteBytes(file, "old content");
    {
        // The snapshot must be taken before the step, while the old content is still there. The
        // inner scope ends its life before the directory is listed, as the second name may exist
        // as long as the snapshot does.
        ombrisk::host::FileSnapshot snapshot(file, c.byLink);
        std::error_code ec;
        // Renaming a new file over the old one leaves the old content untouched under the second
        // name, which is what makes guarding by link work. Writing into the file would change both
        // names at once.
        if (c.replaced)
            ombrisk::files::ReplaceAtomically(file, "half");
        else if (c.existsAfterStep)
            WriteBytes(file, "half");
        else
            std::filesystem::remove(file, ec);
        EXPECT_TRUE(snapshot.Changed());
        snapshot.Restore();
        EXPECT_EQ(std::filesystem::exists(file), c.existedBefore);
        if (c.existedBefore) {
            EXPECT_EQ(ReadBytes(file), "old content");
        }
    }
    // For a file that did not exist before, restoring means removing it, so the directory must end
    // up empty.
    EXPECT_EQ(NamesIn(dir.path()), c.existedBefore ? std::vector<std::string>{"target.xml"} : std::vector<std::string>{})
        << "no second name left";
}

INSTANTIATE_TEST_SUITE_P(Files, FileSnapshot,
                         ::testing::Values(SnapshotCase{"OverwrittenFileComesBack", true, true},
                                           SnapshotCase{"RemovedFileComesBack", true, false},
                                           SnapshotCase{"NewFileIsRemoved", false, true},
                                           SnapshotCase{"ReplacedFileComesBackByItsSecondName", true, true, true, true},
                                           SnapshotCase{"RemovedFileComesBackByItsSecondName", true, false, true},
                                           SnapshotCase{"NewFileIsRemovedWhenGuardedByLink", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A target that is a link to the file: the file comes back, the link stays a link.
TEST(FileSnapshotByLink, ATargetThatIsALinkGetsItsFileBack) {
    TempDir dir;
    WriteBytes(dir / "real.xml", "old content");
    std::filesystem::create_symlink(dir / "real.xml", dir / "target.xml");
    ombrisk::host::FileSnapshot snapshot(dir / "target.xml", true);
    ombrisk::files::ReplaceAtomically(dir / "target.xml", "half");
    EXPECT_TRUE(snapshot.Changed());
    snapshot.Restore();
    // Both checks are needed: a plain file with the right content could have taken the link's
    // place, or the link could still be there and lead to the half-written text. The content is
    // read from the real file, not through the link.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "target.xml"));
    EXPECT_EQ(ReadBytes(dir / "real.xml"), "old content");
}

// Guarded by a second name, an untouched file counts as unchanged; one written into cannot come
// back from that name, and Restore says so instead of reporting success.
TEST(FileSnapshotByLink, TellsAnUntouchedFileFromOneWrittenInto) {
    TempDir dir;
    const auto file = dir / "target.xml";
    WriteBytes(file, "old content");
    {
        ombrisk::host::FileSnapshot snapshot(file, true);
        EXPECT_FALSE(snapshot.Changed());
        // Restoring an unchanged file is allowed and changes nothing, and the snapshot keeps
        // guarding afterwards.
        snapshot.Restore();
        EXPECT_EQ(ReadBytes(file), "old content");
        EXPECT_EQ(NamesIn(dir.path()).size(), 2u) << "the second name while the snapshot lives";
        // Appends in place, so the second name shows the longer content too and the old text
        // exists nowhere any more. The temporary stream closes at the end of the statement, so the
        // bytes are written before Changed() looks.
        std::ofstream(file, std::ios::binary | std::ios::app) << " and more";
        EXPECT_TRUE(snapshot.Changed());
        EXPECT_THROW(snapshot.Restore(), ombrisk::Error);
    }
    // The second name disappears with the snapshot even though Restore failed.
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"target.xml"});
}

TEST(HostFileOperation, LoadFileDecodesByBomAndFailsNamingTheFile) {
    TempDir dir;
    // A big-endian UTF-16 mark followed by four characters, 2 + 8 = 10 bytes. The length is passed
    // because of the zero bytes, and the mark does not appear in the loaded text.
    WriteBytes(dir / "a.xml", std::string("\xFE\xFF\0<\0a\0/\0>", 10));
    ombrisk::host::HostFileOperation op;
    EXPECT_EQ(op.LoadFile(ombrisk::text::U((dir / "a.xml").string())), u"<a/>");
    const std::string missing = (dir / "missing.xml").string();
    try {
        op.LoadFile(ombrisk::text::U(missing));
        FAIL() << "no error";
    } catch (const ombrisk::Error& e) {
        // The number is the file-not-found error, and the description carries both the path and
        // the system's own reason, so a user can tell which file was meant.
        EXPECT_EQ(e.number, 53);
        EXPECT_EQ(e.source, u"ombrisk");
        EXPECT_EQ(e.description, ombrisk::text::U("File not found: " + missing + " (No such file or directory)"));
    }
}

// A file the host reads through the ANSI code page reaches a UTF-8 reader as that text in UTF-8 (whole,
// though converted a megabyte at a time); anything read otherwise is not converted.
TEST(AnsiAsUtf8, GivesTheTextTheCodePageReadsAndNothingForOtherFiles) {
    std::string ansi = "caf\xE9 \x80 \x81 \x9F na\xEFve";
    // The padding makes the string one byte short of 2^20, so E9 becomes the last byte of the
    // first megabyte and E8 the first of the next. A letter lost or doubled at that seam would
    // show in the comparison.
    ansi += std::string((1u << 20) - 1 - ansi.size(), 'x') + "\xE9\xE8";  // a letter on each side of a piece's end
    const auto utf8 = ombrisk::host::AnsiAsUtf8(ansi);
    ASSERT_TRUE(utf8);
    // Compares decoded text and not bytes: reading the converted copy as UTF-8 must give just what
    // the host reads from the original.
    EXPECT_EQ(ombrisk::text::FromUtf8(*utf8), ombrisk::text::DecodeAuto(ansi));
    EXPECT_TRUE(ombrisk::text::IsValidUtf8(*utf8));
    // The first is already valid UTF-8. The second has a UTF-8 mark, which settles how it is read
    // even though the byte after it is not valid UTF-8.
    for (const std::string& other : {std::string("caf\xC3\xA9"), std::string("\xEF\xBB\xBF\xE9"),
                                     std::string("\xFF\xFE\xE9\x00"), std::string("\xFE\xFF\x00\xE9"), std::string()})
        EXPECT_FALSE(ombrisk::host::AnsiAsUtf8(other)) << other;
}

// Given back are only pages wholly inside what the reader is done with: the bytes from the offset it
// names, and the memory around the text, stay as they were.
TEST(ReadBytesRelease, GivesBackOnlyWhatTheReaderIsDoneWith) {
    std::string bytes(40u << 20, 'x');
    // Places a letter every 4093 bytes, so every stretch of 4096 bytes holds one and the buffer is
    // not uniform.
    for (std::size_t i = 0; i < bytes.size(); i += 4093) bytes[i] = static_cast<char>('a' + i % 26);
    const std::string before = bytes;
    // Leaves three bytes at each end that belong to the buffer but not to the text, to show that
    // the memory around the text is not touched.
    const std::string_view text = std::string_view(bytes).substr(3, bytes.size() - 6);
    ombrisk::host::ReadBytesRelease release(text);
    release(1000);  // less than a step: nothing yet
    EXPECT_FALSE(release.Released());
    EXPECT_EQ(bytes, before);
    // The offsets count from the start of the text, and each call goes further than the one
    // before. The last, 40 MiB, lies past the text's end, which is why end is capped at three
    // bytes before the end of the buffer.
    for (const std::size_t upTo : std::vector<std::size_t>{(20u << 20) + 123, (20u << 20) + 5000, 40u << 20}) {
        release(upTo);
        const std::size_t end = std::min(3 + upTo, bytes.size() - 3);
        std::size_t zeros = 0;
        for (std::size_t i = 0; i < end; ++i) {
            // Bytes before the offset may remain as they were, since a page that is only partly
            // done with is kept. Those that did change must read as zero.
            if (bytes[i] == before[i]) continue;
            ASSERT_EQ(bytes[i], '\0') << i;
            ++zeros;
        }
        // Nearly all of the first 20 MiB must be gone already after the first of these calls; the
        // remaining megabyte allows for edges that are kept.
        EXPECT_GT(zeros, 19u << 20);
        EXPECT_EQ(bytes.substr(end), before.substr(end)) << upTo;
    }
    EXPECT_TRUE(release.Released());
    EXPECT_EQ(bytes.substr(0, 3), before.substr(0, 3));
}

TEST(CliSaveDialog, AnswersThePathOfTheCommandLine) {
    ombrisk::host::CliSaveDialog dialog(u"out/all.ctt");
    // The filter has a zero character between its label (24 characters) and its pattern (5), so
    // the length 24 + 1 + 5 = 30 is passed to keep the part behind it.
    dialog.SetFilter(Text(u"MSN Contact List (*.ctt)\0*.ctt", 30));
    // The path is known from the start but is answered only after ShowSave, as with a dialog the
    // user has yet to confirm.
    EXPECT_EQ(dialog.File(), u"");
    dialog.ShowSave(0, u"Save contact");
    EXPECT_EQ(dialog.File(), u"out/all.ctt");
    EXPECT_EQ(dialog.Title(), u"Save contact");
    EXPECT_EQ(dialog.Filter(), Text(u"MSN Contact List (*.ctt)\0*.ctt", 30));
}

}  // namespace
