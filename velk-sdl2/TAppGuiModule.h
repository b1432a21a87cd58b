#pragma once
// The interface of the GUI module as the application's main loop and draw
// thread call it. The program's screen module derives from it.
//
// Contract of a draw pass (draw, called through the program's DrawOnce on
// the draw thread): hold the application's draw mutex while drawing the
// frame, run the application's deferred draw calls with the module's
// renderer (ExecuteDeferredDrawMethods) while the application is running,
// and after the frame tell the application that the frame is drawn
// (FrameDrawn), so that component logic runs once per drawn frame.

#include <SDL_render.h>
#include <SDL_video.h>
#include <png.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "velk-sdl2/TAppModule.h"
#include "velk-sdl2/TGuiComponent.h"
#include "velk-sdl2/TLoopPacer.h"
#include "velk-sdl2/TScaledCopy.h"

namespace velk_sdl2 {

class TAppGuiModule : public TAppModule {
public:
    // Main thread (SDL's video must be running): lists the displays once,
    // starts SDL2_image for JPEG and PNG, hides the mouse pointer.
    TAppGuiModule();
    // Deletes the loader and the components, empties the image caches and
    // destroys the window, in that order: nothing with a texture outlives
    // the renderer. Draw thread (the module list is destroyed there).
    ~TAppGuiModule() override;

    // Component logic; main loop, draw mutex held, once per drawn frame.
    virtual void mainLogic();
    // One pass of the frame loop; draw thread. Non-zero ends the
    // application. The draw tasks and the components' drawLogic run on
    // every pass; the picture is drawn and presented only when something on
    // the screen changed (TGuiComponent::MarkChanged) or the application is
    // not yet running.
    virtual int draw();
    // The window was resized; main thread.
    virtual void RefreshSize();
    // The renderer handed to deferred draw calls; null until the module made
    // one. Draw thread.
    virtual SDL_Renderer* GetRenderer();

    // ---- The module's own operations ----
    // Draw thread, while the application loads its GUI: places the window on
    // the selected display (parameter SCREEN_INDEX unless a derived module
    // chose one). -1 when there is no display, else 0.
    int Load(void* data) override;
    // Deletes the loader and the components (announcing each), empties the
    // image caches, destroys the window, then unloads, unlists and deletes
    // the module. Draw thread. The framework's shutdown deletes the module
    // through the module list instead.
    virtual int Destroy();
    virtual void OnShow() {}
    virtual void OnHide() {}
    virtual void Show();
    virtual void Hide();
    // Hooks around the drawing of the components; draw thread, draw mutex held.
    virtual void BeforeDrawComponents() {}
    virtual void AfterDrawComponents() {}

    // Draw thread. 0, or -2 (no window), -3 (no renderer), -4 (no back
    // buffer). The renderer driver hints apply only when the environment
    // names no driver. The last argument is not used.
    int CreateWindow(std::string title, int x, int y, int w, int h, unsigned windowFlags, int rendererIndex,
                     unsigned rendererFlags, int unused);
    // Draw thread: the back buffer, the renderer and the window.
    void DestroyWindow();
    // Draw thread: the picture's own size from now on, as CreateWindow with
    // w and h and Load would have made it: a back buffer of that size, the
    // window scaled to the selected display (or of that size without one;
    // placed again at the same size too), the same renderer and what it
    // holds. 0, -2 (no window or renderer), -4 (no back buffer: the old one
    // stays).
    int SetNativeSize(int w, int h);
    void SetRenderer(SDL_Renderer* renderer) { mpGUIRenderer = renderer; }
    SDL_Window* getWindow() const { return mpWindow; }
    // Takes effect at the next frame.
    void RotateScreen(bool rotate) {
        if (ScreenRotate.exchange(rotate) != rotate) TGuiComponent::MarkScreenChanged();
    }
    // Frames presented a second (averaged over the last passes);
    // nonVSyncFPS receives the frame loop's passes a second.
    float getFPS(float* nonVSyncFPS) const;
    // Frames presented since the window was made; draw thread.
    Uint64 FramesPresented() const { return mFramesPresented; }
    // The components draw straight into the window: the picture is neither
    // turned nor scaled, so no back-buffer copy is needed. Draw thread.
    bool DrawsToWindow() const;
    // The bounds of the selected display (index clamped into the list, stored
    // through screenIndex when given); empty with no display at all.
    SDL_Rect GetScreenBounds(int* screenIndex) const;
    // (0, 0, sum of all widths, sum of all heights).
    SDL_Rect GetCombinedScreenBounds() const;
    // The component drawn while the application is not yet running; owned
    // (a new one deletes the previous one).
    void SetLoader(TGuiComponent* loader);
    TGuiComponent* Loader() const { return pLoader.get(); }

    // The top-level components, with the rules and messages of a component's
    // children (the module's name stands in for the parent's; no parent is
    // set). Draw thread, or main thread inside the main loop's draw-mutex
    // section.
    TGuiComponent* AddComponent(TGuiComponent* component);
    int RemoveComponent(TGuiComponent* component, bool deleteInstance);
    int RemoveComponent(const std::string& name, bool deleteInstance);
    TGuiComponent* FindComponentByName(const std::string& name) const;
    int FindComponent(const TGuiComponent* component) const;
    int BringComponentToFront(TGuiComponent* component);
    int SendComponentToBack(TGuiComponent* component);

    // ---- Image helpers; draw thread (they draw with the renderer of the
    // last created window). The caller owns what they return. ----
    // A transparent RGBA render-target layer with alpha blending. The
    // reference, the transparent flag and the depth are not used.
    static SDL_Texture* CreateLayer(SDL_Texture* formatReference, int width, int height, int transparent, int tR,
                                    int tG, int tB, int bitDepth);
    // A copy of the rectangle (x, y, w, h) of source, alpha included.
    static SDL_Texture* SubImage(SDL_Texture* source, int x, int y, int w, int h);
    // Slide index of a vertical or horizontal strip of equal slides; null
    // for another shape or an index outside the strip.
    static SDL_Texture* GetSlideFromImage(SDL_Texture* source, int slideWidth, int slideHeight, int index);
    static SDL_Texture* LoadImage(const char* file, int alphablend, int transparentColor, int tR, int tG, int tB);
    static SDL_Surface* LoadSurface(const char* file, int alphablend, int transparentColor, int tR, int tG, int tB);
    // A 32-bit RGB surface keyed and filled with (tR, tG, tB).
    static SDL_Surface* CreateSurface(SDL_Surface* formatReference, int width, int height, int transparent, int tR,
                                      int tG, int tB, int bitDepth);
    static SDL_Surface* SubSurface(SDL_Surface* source, int x, int y, int w, int h);
    // Each call overwrites the rectangle the previous call returned.
    static SDL_Rect* CreateRect(int x, int y, int w, int h);
    static SDL_Rect* CreateRect2(int x, int y, int w, int h);
    static void SetGlobalPixelFormat(SDL_PixelFormat* format);
    static void SetRendererStatic(SDL_Renderer* renderer) { mpGUIRendererStatic = renderer; }
    static void SetWindowStatic(SDL_Window* window) { mpWindowStatic = window; }

    // ---- PNG files ----
    // 0; -7 null image, -6 null name, -2 out of memory, -5 no libpng
    // structures, -3 the file does not open, -4 libpng failed while writing.
    static int SavePNG(SDL_Surface* image, const char* fileName, png_text* texts, int count);
    // The text chunks of a PNG. *count holds the capacity of entries on entry
    // and receives the number copied. Each entry's key and text buffers
    // (keyCapacity and textCapacity bytes, given by the caller) receive the
    // chunk's texts cut to fit and terminated. 0, or -1 (null arguments, a
    // file that does not open or is no PNG).
    static int GetPNGInfo(const std::string& fileName, png_text* entries, int* count, std::size_t keyCapacity,
                          std::size_t textCapacity);

    // ---- Test hooks ----
    // Replaces the display list (the dummy video drivers have one display).
    static void TEST_SetDisplays(std::vector<SDL_Rect> displays);
    // Replaces the pacing sleep (null restores SDL_Delay).
    static void TEST_SetSleep(void (*sleep)(Uint32 milliseconds));
    // Draws every frame through the back buffer and its copy, as a turned
    // or scaled screen does, for comparing the two ways.
    void TEST_DrawThroughBackBuffer(bool on) { mTestThroughBackBuffer = on; }
    // The picture's own size and the back buffer's (0 x 0 without one). Draw thread.
    SDL_Point TEST_NativeSize() const { return SDL_Point{WindowNativeSize.w, WindowNativeSize.h}; }
    SDL_Point TEST_BackBufferSize() const {
        SDL_Point size{0, 0};
        if (mpBackBuffer) SDL_QueryTexture(mpBackBuffer, nullptr, nullptr, &size.x, &size.y);
        return size;
    }

protected:
    // The application whose draw mutex and status a frame uses.
    TApplication* App() const;
    // The display chosen by Load; a derived module may set it before.
    void SetSelectedScreen(int screen) { selected_screen = screen; }

    // ---- Draw thread, or the main thread inside the main loop's draw-mutex
    // section (the draw mutex keeps the two apart) ----
    int Visible = 0;
    TGuiComponent::ComponentList GuiComponentList;  // drawing order: later on top
    std::unique_ptr<TGuiComponent> pLoader;

    // ---- Any thread ----
    std::atomic<bool> mbRefreshSize{false};
    std::atomic<bool> ScreenRotate{false};
    // Written by the draw thread after each frame, read by getFPS.
    std::atomic<float> mFPS{0.0f};
    std::atomic<float> mFPS_noVsync{0.0f};

    // ---- Draw thread only (the window is created there) ----
    SDL_Texture* mpBackBuffer = nullptr;
    SDL_Rect WindowNativeSize{0, 0, 0, 0};
    SDL_Rect WindowCurrentSize{0, 0, 0, 0};
    int selected_screen = -1;
    SDL_Window* mpWindow = nullptr;
    SDL_Renderer* mpGUIRenderer = nullptr;
    Uint64 mNumFrames = 0;
    Uint64 mFramesPresented = 0;
    bool mRunningShown = false;
    bool mTestThroughBackBuffer = false;
    bool mSoftwareWindow = false;  // the renderer is SDL's software one
    // The back buffer and the software renderer's window surface share one
    // 32-bit format.
    bool mOwnCopy = false;
    Uint32 mBackBufferFormat = 0;
    TScaledCopy mScaledCopy;
    std::vector<Uint8> mCopyPixels;  // the back buffer's pixels a copy reads
    Uint64 mLastDrawTime = 0;
    TLoopPacer mFramePacer;
    int mTargetFPS = 60;
    bool mDrawEnabled = true;
    bool mVsync = true;
    TGuiComponent* mLoadingScreen = nullptr;  // not used

    // Written once when a window is created.
    static SDL_PixelFormat mGlobalPixelFormat;
    static SDL_Renderer* mpGUIRendererStatic;
    static SDL_Window* mpWindowStatic;
    // The bounds of every display, filled by the first module constructed.
    static std::vector<SDL_Rect> Displays;

private:
    // Places the window over the selected display and has its size taken at
    // the next frame; false when there is no display (or window).
    bool FillScreen();
    // Clears the frame's target, draws the components (or the loader) and,
    // where the picture is turned or scaled, copies the back buffer to the
    // window.
    // With clip, only that rectangle is drawn again (the rest of the target
    // keeps the previous frame). Returns the window's rectangle drawn again.
    SDL_Rect DrawFrame(SDL_Renderer* renderer, bool running, const SDL_Rect* clip);
    // The components draw into the window itself, not the back buffer.
    bool DrawsDirect() const;
    // A frame may draw only a changed rectangle: the components' target
    // keeps its pixels between frames (the software renderer's window
    // surface, or the back buffer), and a back buffer's rectangle can reach
    // the window alone or the copy is whole anyway.
    bool KeepsWindowPixels() const;
    // The back buffer reaches the window through mScaledCopy, which can copy
    // a changed rectangle alone (mOwnCopy, the picture at the window's corner).
    bool UsesOwnCopy() const;
    // Copies the back buffer's changed rectangle (native coordinates) to its
    // scaled, turned place on the window surface; the window's rectangle
    // written. The back buffer is the target on entry, the window on return.
    SDL_Rect CopyBackBuffer(SDL_Renderer* renderer, const SDL_Rect& changed);
    // Deletes the loader and the components (announcing each when asked),
    // empties the image caches and destroys the window.
    void ReleaseResources(bool announce);
};

}  // namespace velk_sdl2
