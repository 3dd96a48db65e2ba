/*
 * Turns the host's numbered messages into actions on the single window and on the crawl drawn in
 * it. A show records both parent windows, which hide and the full-screen switch later use to move
 * the window, so a show has to come first. StartAnimation then loops inside that same message
 * until it is told to stop, so a resize or hide of a running crawl arrives while the show is still
 * being handled.
 */
#include "PluginMain.hpp"

#include "frmWindow.hpp"
#include "platform/number.hpp"

namespace starrow {

using namespace ombrisk;
namespace g = ombrisk::gdi;

namespace {
// lData of a resize: its text read as a number.
double NumberOf(const Variant& v) { return number::Val(number::ToText(v)); }
}  // namespace

Text PluginMain::Name() const { return u"Starrow"; }
Text PluginMain::Author() const { return u"The Ombrisk developers"; }
Text PluginMain::Description() const { return u"Creates a class Star Wars-scene with scrollable text"; }
bool PluginMain::Configurable() const { return false; }
void PluginMain::Initialize(const std::shared_ptr<MainObject>&) {}
void PluginMain::Configure() {}

std::shared_ptr<clsStarWars> PluginMain::Animation() {
    if (!animation_) animation_ = std::make_shared<clsStarWars>();
    return animation_;
}

void PluginMain::SetAnimation(std::shared_ptr<clsStarWars> animation) { animation_ = std::move(animation); }

Variant PluginMain::Message(std::int32_t uMsgCode, std::int32_t wData, const Variant& lData) {
    switch (uMsgCode) {
        case 1: {
            // Gives null, where shared_from_this would throw, if no shared_ptr owns this object; a
            // double-click then does nothing. Otherwise the window shares ownership of it from
            // here on.
            frmWindow::Get().PluginMain = weak_from_this().lock();
            frmWindow& form = frmWindow::Get();
            form.Window().Show();
            // Must be read before SetParent replaces it.
            originalParent_ = g::GetParent(form.hWnd());
            hostWindow_ = static_cast<g::HWND>(wData);
            g::SetParent(form.hWnd(), hostWindow_);
            LoadCrawlText();
            Animation()->StartAnimation(form.hDC(), 300);
            break;
        }
        case 2:
            g::SetParent(frmWindow::Get().hWnd(), originalParent_);
            // Closes the music and raises a flag; the loop in StartAnimation still uses the
            // window's DC until its pass ends, so the window is hidden here and has to stay
            // loaded.
            Animation()->StopAnimation();
            frmWindow::Get().Window().Hide();
            break;
        case 3: {
            frmWindow::Get().Window().SetWidth(wData);
            frmWindow::Get().Window().SetHeight(number::RoundToLong(NumberOf(lData)));
            // RenderFrame takes viewport and aspect from the crawl's own copy of the size, so it
            // has to change together with the window.
            Animation()->SetWindowWidth(wData);
            Animation()->SetWindowHeight(number::RoundToLong(NumberOf(lData)));
            break;
        }
        case 4:
            if (wData == 1) {
                g::SetParent(frmWindow::Get().hWnd(), originalParent_);
                frmWindow::Get().Window().SetState(g::WindowState::Maximized);
                Animation()->SetWindowWidth(g::ScreenWidth());
                Animation()->SetWindowHeight(g::ScreenHeight());
            } else {
                frmWindow::Get().Window().SetState(g::WindowState::Normal);
                g::SetParent(frmWindow::Get().hWnd(), hostWindow_);
                // Read last, so that it is the client size after both the state and the parent
                // have changed.
                Animation()->SetWindowWidth(frmWindow::Get().Window().ClientWidth());
                Animation()->SetWindowHeight(frmWindow::Get().Window().ClientHeight());
            }
            break;
        default: break;
    }
    return Variant();
}

void PluginMain::LoadCrawlText() {
    struct Row {
        const char16_t* text;
        std::int32_t scaleX, scaleY, lineWith;
    };
    // An empty row draws nothing but still takes 7 units of height. RenderFrame scales before it
    // moves down, so scaleY multiplies a row's offset too: the heading stays put because its
    // offset is 0, but a 3 on the second row would put it at -21 instead of -7.
    static const Row rows[] = {
        {u"OMBRISK", 5, 3, 2},
        {u"", 1, 1, 1},
        {u"Episode III - The revenge of the nerd", 1, 1, 2},
        {u"", 1, 1, 1},
        {u"A long time ago, in a galaxy far far away, hidden deep", 1, 1, 1},
        {u"in a backwater sector of an insignificant galaxy, a", 1, 1, 1},
        {u"man started his war against the grasshoppers. No one", 1, 1, 1},
        {u"knows what happened to this guy, so never mind.", 1, 1, 1},
        {u"", 1, 1, 1},
        {u"But, somewhere else, in a different galaxy, a evil", 1, 1, 1},
        {u"program was planned, a vast program that could force", 1, 1, 1},
        {u"order unto otherwise random message logs.", 1, 1, 1},
        {u"", 1, 1, 1},
        {u"The creator deduced that such a tool might make it", 1, 1, 1},
        {u"possible to retrieve information that might otherwise", 1, 1, 1},
        {u"have been lost forever, far beneath the seas of chaos", 1, 1, 1},
        {u"that is a chat log. If one was to fetch and organize", 1, 1, 1},
        {u"all the bits and pieces generated throughout the years,", 1, 1, 1},
        {u"it would be an immensive advantage over other methods", 1, 1, 1},
        {u"of getting information, or so he believed.", 1, 1, 1},
        {u"", 1, 1, 1},
        {u"Thus the mightly OMBRISK was forged, which changed", 1, 1, 1},
        {u"history forever.", 1, 1, 1},
    };
    auto animation = Animation();
    animation->ClearLines();
    // 65535 splits into red 255, green 255, blue 0: yellow.
    for (const Row& r : rows)
        animation->AddLine(r.text, Variant(std::int32_t{65535}), Variant(r.scaleX), Variant(r.scaleY), Variant(r.lineWith));
}

}  // namespace starrow
