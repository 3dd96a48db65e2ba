// MIDI playback behind the multimedia command strings, on FluidSynth with a General MIDI sound
// font. Whatever is missing (file, sound font, audio device) means silence and an error number.
#include <fluidsynth.h>
#if OMBRISK_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "gui/gdi.hpp"

namespace ombrisk::gdi {
namespace {

// The multimedia interface's error numbers.
constexpr std::uint32_t kUnrecognizedKeyword = 259, kUnrecognizedCommand = 261, kInvalidDeviceName = 263,
                        kMissingParameter = 273, kFileNotFound = 275, kDuplicateAlias = 289, kInvalidFile = 296,
                        kNoMidiDevice = 343, kBadInteger = 270;

// Empty means play aloud; otherwise it is the path of the WAV file that Tune::Play renders into.
// It is read at each play, so a change counts from the next one.
std::string wavOutput;

#if OMBRISK_HAVE_ALSA
// Stands in for ALSA's default error handler, which prints to stderr; the signature has to match
// what snd_lib_error_set_handler takes.
void IgnoreAlsa(const char*, int, const char*, int, const char*, ...) {}
#endif

// The cast to unsigned char matters: std::tolower is undefined for the negative values that bytes
// above 127 have where char is signed.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Words of a command; a double-quoted word may hold spaces.
std::vector<std::string> Words(const char* command) {
    // For example, play "my tune" from 5 gives four words: play, my tune, from and 5. A quote
    // counts only at the start of a word; inside one it is an ordinary character.
    std::vector<std::string> words;
    const std::string s(command ? command : "");
    std::size_t i = 0;
    while (i < s.size()) {
        if (std::isspace(static_cast<unsigned char>(s[i]))) {
            ++i;
        } else if (s[i] == '"') {
            // A quote that is never closed takes the rest of the command as its word, and an empty
            // pair of quotes gives an empty word.
            const std::size_t end = s.find('"', i + 1);
            words.push_back(s.substr(i + 1, (end == std::string::npos ? s.size() : end) - i - 1));
            i = end == std::string::npos ? s.size() : end + 1;
        } else {
            std::size_t end = i;
            while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end]))) ++end;
            words.push_back(s.substr(i, end - i));
            i = end;
        }
    }
    return words;
}

// The tick of a Standard MIDI File that lies `ms` milliseconds into the tune (tempo changes of
// every track followed); -1 when the bytes are not such a file.
long TickAt(const std::vector<std::uint8_t>& b, double ms) {
    // Big-endian, as MIDI files store numbers. It checks no bounds, so the caller must know that
    // four bytes follow p.
    auto u32 = [&](std::size_t p) { return (std::uint32_t(b[p]) << 24) | (b[p + 1] << 16) | (b[p + 2] << 8) | b[p + 3]; };
    if (b.size() < 14 || std::string(b.begin(), b.begin() + 4) != "MThd") return -1;
    // With the top bit clear this is the number of ticks per quarter note; with it set, the two
    // bytes describe a time code instead.
    const int division = (b[12] << 8) | b[13];
    if (division & 0x8000) {  // frames per second × ticks per frame
        // The high byte is the negative frame rate in two's complement: 0xE7 is 231, so 256 - 231
        // = 25 frames. With 40 ticks per frame that makes 1000 ticks a second, whatever the tempo
        // events say.
        const int fps = 256 - (division >> 8);
        return static_cast<long>(ms * fps * (division & 0xFF) / 1000.0);
    }
    // Sorted by tick, so changes found in different tracks merge into one timeline. The entry at
    // tick 0 is the standard's default of 120 beats a minute, and a tempo event at tick 0 replaces
    // it.
    std::map<long, double> tempo{{0, 500000.0}};  // tick → microseconds per quarter note
    // The first chunk follows the header, whose own length is at byte 4: with the usual 6 it
    // starts at byte 14. A chunk needs its 8 bytes of name and length to be looked at.
    for (std::size_t p = 8 + u32(4); p + 8 <= b.size();) {
        // The end is cut to the file's size, so a truncated last track is read as far as it goes.
        const std::size_t length = u32(p + 4), end = std::min(b.size(), p + 8 + length);
        const bool track = std::string(b.begin() + p, b.begin() + p + 4) == "MTrk";
        std::size_t q = p + 8;
        // Each track counts its ticks from the start of the tune, so tick and running status begin
        // anew here.
        long tick = 0;
        std::uint8_t status = 0;
        auto varlen = [&] {
            long v = 0;
            while (q < end) {
                // Seven bits per byte, highest first, the top bit meaning that more follow: 0x81
                // 0x48 is 1 * 128 + 72 = 200.
                const std::uint8_t c = b[q++];
                v = (v << 7) | (c & 0x7F);
                if (!(c & 0x80)) break;
            }
            return v;
        };
        while (track && q < end) {
            tick += varlen();
            if (q >= end) break;
            // A data byte here means running status: the event repeats the previous status byte,
            // which the file leaves out.
            if (b[q] & 0x80) status = b[q++];
            if (status == 0xFF) {
                const std::uint8_t type = q < end ? b[q++] : 0;
                const long n = varlen();
                // Meta event 0x51 carries the tempo in three bytes: 07 A1 20 is 500000
                // microseconds per quarter note.
                if (type == 0x51 && n == 3 && q + 3 <= end) tempo[tick] = (b[q] << 16) | (b[q + 1] << 8) | b[q + 2];
                q += n;
            } else if (status == 0xF0 || status == 0xF7) {
                q += varlen();
            } else {
                const int kind = status >> 4;
                // Program change and channel pressure have one data byte, the other channel
                // messages two. A wrong count would put every later event of the track out of
                // step.
                q += (kind == 0xC || kind == 0xD) ? 1 : 2;
            }
        }
        p = p + 8 + length;
    }
    // Walks the tempo sections, using up the time. With 500 ticks per quarter, the default tempo
    // and a change to 250000 at tick 500, 1000 ms first spends 500000 µs on 500 ticks, then 500000
    // µs at 500 µs per tick: 500 + 1000 = tick 1500.
    double left = ms * 1000.0;  // microseconds still to go
    for (auto it = tempo.begin(); it != tempo.end(); ++it) {
        const double perTick = it->second / division;
        auto next = std::next(it);
        // The last tempo holds without end, so the time still left falls inside it.
        const double span = next == tempo.end() ? 1e300 : (next->first - it->first) * perTick;
        if (left <= span) return it->first + static_cast<long>(left / perTick);
        left -= span;
    }
    return 0;
}

std::string SoundFont() {
    // The variable wins even if it names a missing file; the installed fonts are then not tried,
    // and Tune::Open reports the missing font.
    if (const char* chosen = std::getenv("OMBRISK_SOUNDFONT")) return chosen;
    for (const char* f : {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/default-GM.sf2",
                          "/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/soundfonts/default.sf2"})
        if (std::filesystem::exists(f)) return f;
    return {};
}

// One opened tune: synthesizer, player and, while it plays, the audio driver.
class Tune {
public:
    // The driver goes first because its thread pulls samples from the synthesizer; the player goes
    // before the synthesizer it feeds, and the settings last. The null checks let a tune whose
    // Open failed halfway be destroyed too.
    ~Tune() {
        if (driver_) delete_fluid_audio_driver(driver_);
        if (player_) {
            fluid_player_stop(player_);
            delete_fluid_player(player_);
        }
        if (synth_) delete_fluid_synth(synth_);
        if (settings_) delete_fluid_settings(settings_);
    }

    std::uint32_t Open(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        if (!in) return kFileNotFound;
        midi_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Used only as a test of the file header: -1 means it is not a MIDI file.
        if (TickAt(midi_, 0) < 0) return kInvalidFile;
        const std::string font = SoundFont();
        if (font.empty() || !std::filesystem::exists(font)) return kNoMidiDevice;
        settings_ = new_fluid_settings();
        if (!settings_) return kNoMidiDevice;
        // Time runs with the samples made, so a file renders as fast as it can.
        fluid_settings_setstr(settings_, "player.timing-source", "sample");
        // Locking the samples in memory can exceed what an ordinary user may lock.
        fluid_settings_setint(settings_, "synth.lock-memory", 0);
        fluid_settings_setnum(settings_, "synth.gain", 0.5);  // the default is a whisper next to a MIDI device
        synth_ = new_fluid_synth(settings_);
        // The 1 resets the channels' presets so that they pick their instruments from this font.
        // Success returns the font's id, so the test is against FLUID_FAILED.
        if (!synth_ || fluid_synth_sfload(synth_, font.c_str(), 1) == FLUID_FAILED) return kNoMidiDevice;
        return 0;
    }

    // Needs a successful Open. The order is fixed: player, start, seek, and only then the driver,
    // so that no audio thread is drawing samples while the position moves.
    std::uint32_t Play(double fromMs) {
        if (player_) {  // playing again restarts
            if (driver_) delete_fluid_audio_driver(driver_), driver_ = nullptr;
            fluid_player_stop(player_);
            delete_fluid_player(player_);
            fluid_synth_system_reset(synth_);
        }
        player_ = new_fluid_player(synth_);
        // The tune is fed from the bytes kept by Open, so a restart does not touch the file again.
        if (!player_ || fluid_player_add_mem(player_, midi_.data(), midi_.size()) != FLUID_OK) return kInvalidFile;
        fluid_player_play(player_);
        if (fromMs > 0) {
            // The player reads the tune at its first block; only then can it seek.
            float scratch[2 * 64];
            // Renders 64 stereo frames, left and right interleaved in one buffer, and throws them
            // away.
            fluid_synth_write_float(synth_, 64, scratch, 0, 2, scratch, 1, 2);
            fluid_player_seek(player_, static_cast<int>(TickAt(midi_, fromMs)));
            // Notes sounding at that point are not started again, as on the sequencer device.
            fluid_synth_all_sounds_off(synth_, -1);
        }
        // Rendering finishes before the command returns, and no audio driver is opened for it.
        if (!wavOutput.empty()) return Render(wavOutput);
        for (const char* name : {"pulseaudio", "alsa"}) {
            // A driver named in the environment is tried alone; otherwise PulseAudio comes first
            // and ALSA second.
            const char* chosen = std::getenv("OMBRISK_AUDIO_DRIVER");
            fluid_settings_setstr(settings_, "audio.driver", chosen ? chosen : name);
            driver_ = new_fluid_audio_driver(settings_, synth_);
            if (driver_ || chosen) break;
        }
        return driver_ ? 0 : kNoMidiDevice;
    }

private:
    // The whole tune, from the play position, into a WAV file (through a temporary file beside it).
    std::uint32_t Render(const std::string& path) {
        // The process id keeps two processes with the same target apart, and staying in the same
        // directory keeps the rename within one file system.
        const std::string temp = path + ".tmp" + std::to_string(::getpid());
        // The renderer reads these settings when it is created, so they have to be set before it.
        fluid_settings_setstr(settings_, "audio.file.name", temp.c_str());
        fluid_settings_setstr(settings_, "audio.file.type", "wav");
        fluid_settings_setstr(settings_, "audio.file.format", "s16");
        fluid_file_renderer_t* renderer = new_fluid_file_renderer(synth_);
        if (!renderer) return kNoMidiDevice;
        double rate = 44100;
        int period = 64;
        fluid_settings_getnum(settings_, "synth.sample-rate", &rate);
        fluid_settings_getint(settings_, "audio.period-size", &period);
        // Stops at the tune's end, or after ten minutes should the file loop.
        const long maxBlocks = static_cast<long>(600 * rate / std::max(1, period));
        for (long i = 0; i < maxBlocks && fluid_player_get_status(player_) == FLUID_PLAYER_PLAYING; ++i)
            if (fluid_file_renderer_process_block(renderer) != FLUID_OK) break;
        // Deleting the renderer closes the file, so it has to come before the rename.
        delete_fluid_file_renderer(renderer);
        std::error_code ec;
        std::filesystem::rename(temp, path, ec);
        if (ec) std::remove(temp.c_str());
        return ec ? kInvalidFile : 0;
    }

    // The whole file, kept for restarts and for turning milliseconds into ticks.
    std::vector<std::uint8_t> midi_;
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    fluid_player_t* player_ = nullptr;
    fluid_audio_driver_t* driver_ = nullptr;
};

// Open tunes by lower-case alias. The map owns them, so erasing an entry stops its music through
// the destructor.
std::map<std::string, std::unique_ptr<Tune>>& Tunes() {
    static std::map<std::string, std::unique_ptr<Tune>> tunes;
    return tunes;
}

// Without an alias the lower-cased file name serves as one, so a later play or close can name the
// file in any letter case. A trailing type or alias without a value counts as an unrecognized
// keyword.
std::uint32_t Open(const std::vector<std::string>& w) {
    if (w.size() < 2) return kMissingParameter;
    std::string file = w[1], alias = Lower(w[1]);
    for (std::size_t i = 2; i < w.size(); ++i) {
        const std::string k = Lower(w[i]);
        if ((k == "type" || k == "alias") && i + 1 < w.size()) {
            if (k == "type" && Lower(w[i + 1]) != "sequencer") return kInvalidDeviceName;
            if (k == "alias") alias = Lower(w[i + 1]);
            ++i;
        } else if (k != "wait" && k != "notify" && k != "shareable") {
            return kUnrecognizedKeyword;
        }
    }
    // Tested before loading, so a tune already open under this alias is left as it is.
    if (Tunes().count(alias)) return kDuplicateAlias;
    // Paths written with Windows separators name the same file here.
    if (!std::filesystem::exists(file)) std::replace(file.begin(), file.end(), '\\', '/');
    auto tune = std::make_unique<Tune>();
    // On failure the new tune is destroyed here and the alias stays free.
    if (const std::uint32_t e = tune->Open(file)) return e;
    Tunes()[alias] = std::move(tune);
    return 0;
}

std::uint32_t Play(const std::vector<std::string>& w) {
    if (w.size() < 2) return kMissingParameter;
    auto it = Tunes().find(Lower(w[1]));
    if (it == Tunes().end()) return kInvalidDeviceName;
    double from = 0;
    for (std::size_t i = 2; i < w.size(); ++i) {
        const std::string k = Lower(w[i]);
        if (k == "from" && i + 1 < w.size()) {
            char* end = nullptr;
            from = std::strtod(w[++i].c_str(), &end);
            // The whole word must be a number: 5000 starts five seconds in, while 5000x stops at
            // the x and is refused.
            if (*end || from < 0) return kBadInteger;
        } else if (k != "notify" && k != "wait") {
            return kUnrecognizedKeyword;
        }
    }
    return it->second->Play(from);
}

std::uint32_t Close(const std::vector<std::string>& w) {
    if (w.size() < 2) return kMissingParameter;
    const std::string alias = Lower(w[1]);
    // Succeeds even when nothing is open, unlike closing an unknown alias.
    if (alias == "all") {
        Tunes().clear();
        return 0;
    }
    return Tunes().erase(alias) ? 0 : kInvalidDeviceName;
}

}  // namespace

std::uint32_t mciSendStringA(const char* command, char* returnBuffer, std::uint32_t returnLength, HWND callback) {
    // Emptied before anything can fail, so the caller finds a terminated string after an error as
    // well.
    if (returnBuffer && returnLength > 0) returnBuffer[0] = '\0';
    // A machine without sound is silent, not chatty.
    static const bool quiet = [] {
        // Runs once, before the first synthesizer is made; a null function drops the messages of
        // that level.
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG}) fluid_set_log_function(level, nullptr, nullptr);
#if OMBRISK_HAVE_ALSA
        snd_lib_error_set_handler(IgnoreAlsa);
#endif
        return true;
    }();
    (void)quiet;
    try {
        const std::vector<std::string> w = Words(command);
        if (w.empty()) return kUnrecognizedCommand;
        const std::string verb = Lower(w[0]);
        if (verb == "open") return Open(w);
        if (verb == "play") return Play(w);
        if (verb == "close") return Close(w);
        return kUnrecognizedCommand;
    } catch (...) {
        return kNoMidiDevice;  // silence, never an exception into the caller
    }
}

void SetMusicOutputFile(const std::string& wavPath) { wavOutput = wavPath; }

}  // namespace ombrisk::gdi
