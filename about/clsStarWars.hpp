// The crawl: grey stars, lines of outline text gliding away on a plane into black fog, and a tune.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "contract/types.hpp"
#include "gui/gdi.hpp"

namespace starrow {

struct CrawlLine {
    ombrisk::Text Text;
    std::int32_t Color = 65535;  // red bits 0-7, green 8-15, blue 16-23
    double ScaleX = 1;
    double ScaleY = 1;
    std::int32_t LineWith = 1;  // pen width in pixels
};

struct Star {
    double X = 0;           // -15 <= X < 15
    double Y = 0;           // -10 <= Y < 10
    double Brightness = 0;  // 0 <= Brightness < 1
};

struct RGB {
    std::int32_t red, green, blue;
};

class clsStarWars : public ombrisk::Object {
public:
    clsStarWars();
    ~clsStarWars() override;
    clsStarWars(const clsStarWars&) = delete;
    clsStarWars& operator=(const clsStarWars&) = delete;

    double ScrollingSpeed() const { return scrollingSpeed_; }
    void SetScrollingSpeed(double v) { scrollingSpeed_ = v; }
    std::int32_t FramesPerSecond() const { return framesPerSecond_; }
    void SetFramesPerSecond(std::int32_t v) { framesPerSecond_ = v; }
    std::int32_t WindowWidth() const { return windowWidth_; }
    void SetWindowWidth(std::int32_t v) { windowWidth_ = v; }
    std::int32_t WindowHeight() const { return windowHeight_; }
    void SetWindowHeight(std::int32_t v) { windowHeight_ = v; }

    // Replaces the star field with Amount + 1 stars at random places.
    void AllocateStars(std::int32_t Amount);
    // The optional arguments are read as numbers from their text; whole ones round half to even.
    void AddLine(const ombrisk::Text& sText, const ombrisk::Variant& Color = ombrisk::Variant(std::int32_t{65535}),
                 const ombrisk::Variant& ScaleX = ombrisk::Variant(std::int32_t{1}),
                 const ombrisk::Variant& ScaleY = ombrisk::Variant(std::int32_t{1}),
                 const ombrisk::Variant& LineWith = ombrisk::Variant(std::int32_t{1}));
    void ClearLines();
    // Closes the music and tells a running crawl to stop after its current frame.
    void StopAnimation();
    // Runs the crawl on the window of hDC; returns when it has stopped.
    void StartAnimation(ombrisk::gdi::HDC hDC, std::int32_t StarAmount = 300);

    // One frame of the crawl.
    void RenderFrame(ombrisk::gdi::HDC hDC);
    static RGB SplitColor(std::int32_t Color);

    // Events.
    std::function<void()> AnimationEnded;
    std::function<void()> ReachedEnd;

    // Read-only views of the state.
    double Position() const { return position_; }
    const std::vector<CrawlLine>& Lines() const { return lines_; }
    std::int32_t LastLine() const { return static_cast<std::int32_t>(lines_.size()) - 1; }
    const std::vector<Star>& Stars() const { return stars_; }
    bool StopRequested() const { return stopRequested_; }
    std::int32_t FontBase() const { return fontBase_; }
    ombrisk::gdi::HGLRC RenderContext() const { return renderContext_; }

    // The tune the crawl plays: "<folder of this library>/../Data/Music/StarWars.mid".
    static std::string MusicFile();
    // The command that opens `file` for playing, or "" when the file's name cannot be quoted.
    static std::string MusicOpenCommand(const std::string& file);

private:
    double scrollingSpeed_ = 0.1;
    std::int32_t framesPerSecond_ = 60;
    std::int32_t windowWidth_ = 640;
    std::int32_t windowHeight_ = 480;

    double position_ = 0;
    std::vector<CrawlLine> lines_;
    std::vector<Star> stars_;
    ombrisk::gdi::HGLRC renderContext_ = 0;
    bool stopRequested_ = false;
    std::int32_t fontBase_ = 0;
};

}  // namespace starrow
