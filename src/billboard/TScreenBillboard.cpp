/*
 * Builds the display's window: two frequency labels that start hidden, and one panel made by the
 * factory registered for the current TerminalFlavour. Load opens the window and adds these
 * components; while mWaiting is set the panel is left out, and ShowLayout later drops and rebuilds
 * them for the flavour then known. A factory has to be registered before the panel is built, or
 * the window stays without one. A timed task refreshes the label texts once a second, and the
 * ShowFPS action switches their visibility.
 */
#include "billboard/TScreenBillboard.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "billboard/TBillboardPanel.h"
#include "common/TDBManager.h"
#include "components/Tlabel.h"
#include "velk-sdl2/MyUtilsFile.h"
#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/TApplication.h"
#include "velk-sdl2/TahMember.h"
#include "velk-sdl2/TtthMember.h"

using namespace velk_sdl2;

namespace {

// Written at program start (and by tests between runs); read by Load.
std::mutex gLayoutMutex;  // guards gLayouts
std::map<TFlavour, TScreenBillboard::TLayoutFactory> gLayouts;

std::atomic<unsigned> gWindowFlags{SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS};

constexpr SDL_Color kLabelColour{240, 15, 15, 255};

}  // namespace

// An empty factory removes the flavour's entry, and a second registration for the same flavour
// replaces the first. Panels already built are not touched.
void TScreenBillboard::RegisterLayout(TFlavour flavour, TLayoutFactory factory) {
    std::lock_guard<std::mutex> lock(gLayoutMutex);
    if (factory)
        gLayouts[flavour] = std::move(factory);
    else
        gLayouts.erase(flavour);
}

bool TScreenBillboard::HasLayout(TFlavour flavour) {
    std::lock_guard<std::mutex> lock(gLayoutMutex);
    return gLayouts.count(flavour) != 0;
}

void TScreenBillboard::TEST_SetWindowFlags(unsigned flags) { gWindowFlags = flags; }

// The handler keeps a pointer to this object, so the destructor has to unregister it.
TScreenBillboard::TScreenBillboard() {
    if (TApplication* app = pApp.load())
        app->AddActionListener(
            "ShowFPS", new TahMember<TScreenBillboard, void>(this, &TScreenBillboard::ShowFPS, TActionHandler::ahtExecuteEndless),
            ACTION_NORMAL);
}

TScreenBillboard::~TScreenBillboard() {
    if (TApplication* app = pApp.load()) {
        // The action handler and the timed task both call into this object, so they go before
        // Unload removes the labels they work on.
        app->UnregisterAllActionHandlersByRelatedObject(this, true);
        if (mUpdateTask) app->RemoveTimedTask(mUpdateTask, true);
    }
    mUpdateTask = nullptr;
    Unload();
}

// Returns -1 when the database module is not there or the window cannot be made. ScreenW and
// ScreenH must be set by now, since an unset one is read as 0.
int TScreenBillboard::Load(void* data) {
    TApplication* app = pApp.load();
    pDBMngr = app ? dynamic_cast<TDBManager*>(app->GetModuleByName("DBManager1")) : nullptr;
    if (!pDBMngr) {
        std::puts("Cannot get pDBMngr");
        return -1;
    }
    const int W = static_cast<int>(app->GetParam("ScreenW", 15)->AsInteger(0));
    const int H = static_cast<int>(app->GetParam("ScreenH", 15)->AsInteger(0));
    SelectScreen(*app);
    if (CreateWindow("Zarbolt", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, W, H, gWindowFlags, -1,
                     SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE, 0) != 0) {
        std::printf("Unable to set %dx%d video: %s\n", W, H, SDL_GetError());
        std::fflush(stdout);
        return -1;
    }
    TAppGuiModule::Load(data);
    MyUtils::SetWindowsProperties(getWindow(), {"add,above"}, "");
    AddComponents(W, H);

    mUpdateTask = app->AddTimedTask(
        new TtthMember<TScreenBillboard, int>(this, &TScreenBillboard::UpdateGraphics, 1000, TTimedTaskHandler::ENDLESS,
                                              "TScreenBillboard::UpdateGraphics, 1000"),
        TASK_DRAW);
    return 0;
}

void TScreenBillboard::SelectScreen(TApplication& app) {
    TAppParam* screen = app.GetOrSetParam("SCREEN_INDEX", "2", "Screen index",
                                          "Index of screen on which the app will be shown.",
                                          PARAM_READ_MINE_WRITE_MINE, false);
    SetSelectedScreen(static_cast<int>(screen ? screen->AsInteger(2) : 2));
}

void TScreenBillboard::AddComponents(int W, int H) {
    const std::string fontFile = MyUtils::ImageDir() + "/BILLBOARD/AppFontBold.otf";
    pFont = TTF_OpenFont(fontFile.c_str(), 34);
    auto makeLabel = [&](int x, int y, int w, int h, const char* name) {
        auto* label = new Tlabel(GetRenderer(), x, y, w, h, "", pFont, kLabelColour, name);
        AddComponent(label);
        label->setAlpha(255);
        label->Hide();
        return label;
    };
    plFPS = makeLabel(10, 10, 200, 16, "plFPS");
    plRealFPS = makeLabel(10, 50, 300, 16, "plRealFPS");
    // While waiting, the flavour may still be unknown, so the panel is left to ShowLayout.
    if (!mWaiting) AddLayoutPanel(W, H);
}

void TScreenBillboard::AddLayoutPanel(int W, int H) {
    // The factory is copied under the lock and called after it is released: one that itself calls
    // RegisterLayout or HasLayout would otherwise lock the same non-recursive mutex twice.
    TLayoutFactory factory;
    {
        std::lock_guard<std::mutex> lock(gLayoutMutex);
        auto found = gLayouts.find(TerminalFlavour);
        if (found != gLayouts.end()) factory = found->second;
    }
    if (factory) {
        pBillboardPanel = factory(GetRenderer(), 0, 0, W, H, "pBillboardPanel");
        if (pBillboardPanel) AddComponent(pBillboardPanel);
    }
    // The panel covers the whole window and was added after the labels, so they are raised above
    // it.
    if (plFPS) BringComponentToFront(plFPS);
    if (plRealFPS) BringComponentToFront(plRealFPS);
}

void TScreenBillboard::ShowLayout() {
    TApplication* app = pApp.load();
    if (!app || !mWaiting || pBillboardPanel) return;
    // Cleared before AddComponents runs, which skips the panel as long as this is set. It also
    // makes a second call return early.
    mWaiting = false;
    const int W = static_cast<int>(app->GetParam("ScreenW", 15)->AsInteger(0));
    const int H = static_cast<int>(app->GetParam("ScreenH", 15)->AsInteger(0));
    // Built as a clean start builds it: the edition (now known, or another
    // than the one the window came up with) draws at its own size, scaled to
    // the display its settings name now, with the labels from its own folder.
    SelectScreen(*app);
    if (SetNativeSize(W, H) != 0) {
        std::printf("Unable to set %dx%d video: %s\n", W, H, SDL_GetError());
        std::fflush(stdout);
    }
    Unload();
    AddComponents(W, H);
}

// The labels were given pFont, so they are removed before it is closed. Each pointer is nulled,
// which lets the destructor call this again after ShowLayout has, and lets UpdateGraphics and
// ShowFPS skip what is gone.
int TScreenBillboard::Unload() {
    Tlabel** labels[] = {&plFPS, &plRealFPS};
    for (Tlabel** label : labels) {
        if (*label) RemoveComponent(*label, true);
        *label = nullptr;
    }
    if (pBillboardPanel) RemoveComponent(pBillboardPanel, true);
    pBillboardPanel = nullptr;
    if (pFont) TTF_CloseFont(pFont);
    pFont = nullptr;
    return 0;
}

int TScreenBillboard::UpdateGraphics() {
    try {
        TApplication* app = pApp.load();
        if (plFPS && app) plFPS->SetText("Loop freq.: " + std::to_string(app->CurrentFrequency()));
        if (plRealFPS) {
            float withoutWait = 0.0f;
            const float fps = getFPS(&withoutWait);
            char text[32];
            // One decimal each: 59.94 and 250 give "FPS: 59.9 (250.0)". Longer text is cut to the
            // buffer.
            std::snprintf(text, sizeof text, "FPS: %03.1f (%03.1f)", static_cast<double>(fps),
                          static_cast<double>(withoutWait));
            plRealFPS->SetText(text);
        }
    } catch (...) {
        // The texts come again a second later.
    }
    return 0;
}

void TScreenBillboard::ShowFPS() {
    for (Tlabel* label : {plFPS, plRealFPS}) {
        if (!label) continue;
        // Each label switches by its own state. Showing names TGuiComponent explicitly, so an
        // override of Show further down the class tree is passed over.
        if (label->isVisible())
            label->Hide();
        else
            label->TGuiComponent::Show();
    }
}
