#pragma once
// The program's only GUI module, "GUI1": opens the borderless window on the
// configured display, keeps it above other windows, shows two frame-rate
// labels for the service staff and the edition's main panel, and refreshes
// the frame-rate texts once a second.
//
// The edition layouts register themselves here by edition (RegisterLayout),
// so this module knows no layout; an edition without a registered layout
// runs with the labels only.
//
// Threads: Load, UpdateGraphics and the drawing on the draw thread; ShowFPS
// in the main loop's logic section (draw mutex held). The layout table is
// written at program start, before the application runs.

#include <SDL_ttf.h>

#include <atomic>
#include <functional>
#include <string>

#include "velk-sdl2/TAppGuiModule.h"
#include "velk-sdl2/TFlavour.h"
#include "velk-sdl2/TTimedTaskHandler.h"

class TBillboardPanel;
class TDBManager;
namespace velk_sdl2 {
class TApplication;
}
class Tlabel;

class TScreenBillboard : public velk_sdl2::TAppGuiModule {
public:
    // Makes the edition's panel with the renderer, the rectangle and the name.
    using TLayoutFactory =
        std::function<TBillboardPanel*(SDL_Renderer* renderer, int x, int y, int w, int h, const std::string& name)>;

    // Registers the endless "ShowFPS" listener.
    TScreenBillboard();
    // Takes its own listeners and tasks out before the base goes.
    ~TScreenBillboard() override;
    TScreenBillboard(const TScreenBillboard&) = delete;
    TScreenBillboard& operator=(const TScreenBillboard&) = delete;

    // Window, font, labels, panel and the label task. 0, or -1 (no database
    // module, no window).
    int Load(void* data) override;
    // Removes and deletes the labels and the panel; closes the font.
    int Unload() override;
    int Poll() override { return 0; }
    int Ioctl(unsigned int, unsigned long) override { return 0; }

    // The frame-rate texts. Draw thread, every second.
    virtual int UpdateGraphics();
    // Shows hidden labels, hides visible ones.
    void ShowFPS();

    // Before Load: the window comes up without the edition's panel (the
    // start waits for the database); ShowLayout adds it later.
    void SetWaiting(bool waiting) { mWaiting = waiting; }
    // The edition's panel and labels, made as Load makes them at the size
    // and from the folders the edition now gives, on the display SCREEN_INDEX
    // now names (through SetNativeSize). Draw thread.
    void ShowLayout();
    bool Waiting() const { return mWaiting; }

    TBillboardPanel* BillboardPanel() const { return pBillboardPanel; }
    Tlabel* FPSLabel() const { return plFPS; }
    Tlabel* RealFPSLabel() const { return plRealFPS; }

    // The layout of an edition (replaces an earlier one; empty removes it).
    static void RegisterLayout(velk_sdl2::TFlavour flavour, TLayoutFactory factory);
    static bool HasLayout(velk_sdl2::TFlavour flavour);

    // ---- Test hooks ----
    // Window flags for CreateWindow (SDL's offscreen driver refuses OpenGL).
    static void TEST_SetWindowFlags(unsigned flags);
    // Called on the draw thread once the components of a frame that will be
    // presented are drawn (before the pacing and the present): what a
    // measure sees there is what that frame shows. Empty: none. Set it on
    // the draw thread (a draw task).
    void TEST_SetFrameDrawn(std::function<void()> observer) { mTEST_FrameDrawn = std::move(observer); }

protected:
    void AfterDrawComponents() override {
        if (mTEST_FrameDrawn) mTEST_FrameDrawn();
    }

private:
    // The display SCREEN_INDEX names (declared for the instance when it has none).
    void SelectScreen(velk_sdl2::TApplication& app);
    // The font and labels from the edition's folder, and its panel unless
    // the start waits.
    void AddComponents(int W, int H);
    // Adds the edition's panel (when it has a layout) below the labels.
    void AddLayoutPanel(int W, int H);

    // Set before Load, cleared by ShowLayout (draw thread).
    std::atomic<bool> mWaiting{false};
    // ---- Draw thread only ----
    TBillboardPanel* pBillboardPanel = nullptr;  // in the component list
    Tlabel* plFPS = nullptr;                     // in the component list
    Tlabel* plRealFPS = nullptr;                 // in the component list
    TTF_Font* pFont = nullptr;                   // owned; outlives the labels
    TDBManager* pDBMngr = nullptr;
    velk_sdl2::TTimedTaskHandler* mUpdateTask = nullptr;  // owned by the task manager
    std::function<void()> mTEST_FrameDrawn;               // set and called on the draw thread
};
