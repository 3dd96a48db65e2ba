/*
 * Plays music through MCI command strings and judges the result by the error number and by the
 * sound written. The fixture writes a tiny MIDI tune into its own directory and points the music
 * output at out.wav there; ReadWave reduces that file to a length and a loudness. A tune has to be
 * opened under the alias starwars before play and close can find it by that name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "gui/gdi.hpp"

using namespace ombrisk::gdi;
namespace fs = std::filesystem;

namespace {

// A two-second tune: four piano quarter notes at 120 beats a minute.
std::string SmallTune() {
    std::string track;
    auto put = [&](std::initializer_list<int> bytes) {
        for (int b : bytes) track += static_cast<char>(b);
    };
    put({0x00, 0xC0, 0x00});
    for (int key : {60, 64, 67, 72}) {
        put({0x00, 0x90, key, 110});
        // 83 60 is a variable-length number with seven bits a byte: 3 * 128 + 96 = 480. The next
        // note starts with delta 0, so there is no gap.
        put({0x83, 0x60, 0x80, key, 0});  // 480 ticks later
    }
    put({0x00, 0xFF, 0x2F, 0x00});
    // The length 14 is spelled out because the literal holds NUL bytes and would otherwise end
    // after MThd. The last two bytes give 256 + 224 = 480 ticks a quarter note; without a tempo
    // event MIDI's default of half a second applies.
    std::string file("MThd\0\0\0\6\0\0\0\1\1\xE0", 14);
    const auto n = static_cast<std::uint32_t>(track.size());
    file += "MTrk";
    // Big-endian: the track's 3 + 4 * 9 + 4 = 43 bytes give 00 00 00 2B.
    for (int shift : {24, 16, 8, 0}) file += static_cast<char>((n >> shift) & 0xFF);
    return file + track;
}

struct Wave {
    double seconds = 0;
    double rms = 0;  // of all samples, full scale 32768
};

// Walks the RIFF chunks and answers zeros when the file is missing, too short or not a WAVE, so
// that the tests' lower bounds fail.
Wave ReadWave(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](std::size_t p) {
        return std::uint32_t(std::uint8_t(b[p])) | std::uint32_t(std::uint8_t(b[p + 1])) << 8 |
               std::uint32_t(std::uint8_t(b[p + 2])) << 16 | std::uint32_t(std::uint8_t(b[p + 3])) << 24;
    };
    Wave w;
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return w;
    std::uint32_t rate = 0, channels = 0;
    for (std::size_t p = 12; p + 8 <= b.size(); p += 8 + u32(p + 4)) {
        if (b.compare(p, 4, "fmt ") == 0) {
            channels = std::uint8_t(b[p + 10]);
            rate = u32(p + 12);
        } else if (b.compare(p, 4, "data") == 0 && rate && channels) {
            // The stated size is capped at the bytes present, so a header that promises more
            // cannot lead past the end. Halved, it counts the 16-bit samples of all channels
            // together.
            const std::size_t n = std::min<std::size_t>(u32(p + 4), b.size() - p - 8) / 2;
            double sum = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const auto s = static_cast<std::int16_t>(std::uint8_t(b[p + 8 + 2 * i]) | std::uint8_t(b[p + 9 + 2 * i]) << 8);
                sum += double(s) * s;
            }
            // For example, 176400 samples in stereo at 44100 Hz are 176400 / 2 / 44100 = 2
            // seconds.
            w.seconds = double(n) / channels / rate;
            w.rms = n ? std::sqrt(sum / n) : 0;
        }
    }
    return w;
}

class MusicTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("gdi-music-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        std::ofstream(dir_ / "tune.mid", std::ios::binary) << SmallTune();
        SetMusicOutputFile((dir_ / "out.wav").string());
    }
    // The output path and the environment belong to the process, so they must not leak into the
    // next test.
    void TearDown() override {
        mciSendStringA("close all", nullptr, 0, 0);
        SetMusicOutputFile("");
        ::unsetenv("OMBRISK_SOUNDFONT");
        fs::remove_all(dir_);
    }
    std::uint32_t Send(const std::string& command) { return mciSendStringA(command.c_str(), nullptr, 0, 0); }
    std::string Open(const fs::path& file) { return "open \"" + file.string() + "\" type sequencer alias starwars"; }
    fs::path dir_;
};

TEST_F(MusicTest, ATuneRendersToAWaveThatIsNotSilent) {
    ASSERT_EQ(Send(Open(dir_ / "tune.mid")), 0u);
    ASSERT_EQ(Send("play starwars from 14 notify"), 0u);
    EXPECT_EQ(Send("close starwars"), 0u);
    const Wave w = ReadWave(dir_ / "out.wav");
    EXPECT_GE(w.seconds, 2.0);  // and the notes' release after the end
    EXPECT_LT(w.seconds, 6.0);
    EXPECT_GT(w.rms, 300) << "silence";
}

// The sound after the last note is in both renderings and cancels out, which leaves the 1000
// milliseconds skipped. The first length is read before the second play replaces out.wav.
TEST_F(MusicTest, PlayingFromAPositionSkipsThatMuchOfTheTune) {
    ASSERT_EQ(Send(Open(dir_ / "tune.mid")), 0u);
    ASSERT_EQ(Send("play starwars from 0"), 0u);
    const double whole = ReadWave(dir_ / "out.wav").seconds;
    ASSERT_EQ(Send("play starwars from 1000 notify"), 0u) << "playing again starts over";
    const Wave rest = ReadWave(dir_ / "out.wav");
    EXPECT_NEAR(whole - rest.seconds, 1.0, 0.05);
    EXPECT_GT(rest.rms, 300);
}

TEST_F(MusicTest, TheAboutTuneIsInstalledBesideThePluginsAndPlays) {
    const fs::path tune = fs::path(OMBRISK_BIN) / ".." / "lib" / "ombrisk" / "Data" / "Music" / "StarWars.mid";
    // Checked by its plain path first, to tell a tune that is not installed from backslashes that
    // are not understood.
    ASSERT_TRUE(fs::exists(tune)) << tune;
    // Windows separators, as the about screen writes the path, name the same file.
    std::string windowsStyle = (fs::path(OMBRISK_BIN) / ".." / "lib" / "ombrisk" / "plugins").string() + "\\..\\Data\\Music\\StarWars.mid";
    ASSERT_EQ(Send(Open(windowsStyle)), 0u);
    ASSERT_EQ(Send("play starwars from 14 notify"), 0u);
    Send("close starwars");
    const Wave w = ReadWave(dir_ / "out.wav");
    EXPECT_GT(w.seconds, 50);
    EXPECT_LT(w.seconds, 90);
    EXPECT_GT(w.rms, 300);
}

struct CommandCase {
    const char* name;
    std::vector<std::string> commands;  // the last one's answer is checked
    std::uint32_t answer;
};

// A failed open leaves no alias behind, so play after it answers 263, just like closing an alias
// that was never opened.
TEST_F(MusicTest, WhatCannotPlayIsSilenceWithAnErrorNumber) {
    const std::string missing = Open(dir_ / "missing.mid"), good = Open(dir_ / "tune.mid");
    std::ofstream(dir_ / "text.mid") << "not a MIDI file";
    const CommandCase cases[] = {
        {"missing file", {missing}, 275},
        {"play after a failed open", {missing, "play starwars from 14 notify"}, 263},
        {"close of an alias not open", {"close starwars"}, 263},
        {"not a MIDI file", {Open(dir_ / "text.mid")}, 296},
        {"alias taken", {good, good}, 289},
        {"another device type", {"open \"" + (dir_ / "tune.mid").string() + "\" type waveaudio alias a"}, 263},
        {"unknown command", {"stop starwars"}, 261},
        {"unknown keyword", {good, "play starwars backwards"}, 259},
        {"position not a number", {good, "play starwars from x"}, 270},
        {"empty command", {""}, 261},
        {"open without a file", {"open"}, 273},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t answer = 0;
        for (const std::string& command : c.commands) answer = Send(command);
        EXPECT_EQ(answer, c.answer);
        // An alias left over from one case would make the next open answer 289.
        Send("close all");
        EXPECT_FALSE(fs::exists(dir_ / "out.wav"));
    }
}

// The sound font is already needed at open, so no alias exists afterwards and play answers 263.
TEST_F(MusicTest, AMissingSoundFontIsSilence) {
    ::setenv("OMBRISK_SOUNDFONT", (dir_ / "none.sf2").c_str(), 1);
    EXPECT_EQ(Send(Open(dir_ / "tune.mid")), 343u);
    EXPECT_EQ(Send("play starwars from 14 notify"), 263u);
    EXPECT_FALSE(fs::exists(dir_ / "out.wav"));
}

// Unlike a missing sound font, this shows only at play. The alias stays open after the failure, so
// close still answers 0.
TEST_F(MusicTest, AMissingAudioDeviceIsSilence) {
    SetMusicOutputFile("");
    ::setenv("OMBRISK_AUDIO_DRIVER", "no-such-driver", 1);
    ASSERT_EQ(Send(Open(dir_ / "tune.mid")), 0u);
    EXPECT_EQ(Send("play starwars from 14 notify"), 343u);
    EXPECT_EQ(Send("close starwars"), 0u);
    ::unsetenv("OMBRISK_AUDIO_DRIVER");
}

}  // namespace
