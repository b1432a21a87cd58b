#include "velk-sdl2/TAppGuiModule.h"

#include <SDL_image.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/TApplication.h"
#include "velk-sdl2/TClock.h"
#include "velk-sdl2/TFlavour.h"
#include "velk-sdl2/TXConnection.h"

namespace velk_sdl2 {

SDL_Rect GlobalRect{0, 0, 0, 0};
SDL_Rect GlobalRect2{0, 0, 0, 0};

SDL_PixelFormat TAppGuiModule::mGlobalPixelFormat{};
SDL_Renderer* TAppGuiModule::mpGUIRendererStatic = nullptr;
SDL_Window* TAppGuiModule::mpWindowStatic = nullptr;
std::vector<SDL_Rect> TAppGuiModule::Displays;

namespace {

void DefaultSleep(Uint32 milliseconds) { SDL_Delay(milliseconds); }
std::atomic<void (*)(Uint32)> gSleep{&DefaultSleep};

Uint64 Now() { return GetClock().GetTicks(); }

// Runs fn with the renderer's target set to target, restoring the previous
// target afterwards.
template <typename Fn>
void WithTarget(SDL_Renderer* renderer, SDL_Texture* target, Fn fn) {
    SDL_Texture* previous = SDL_GetRenderTarget(renderer);
    SDL_SetRenderTarget(renderer, target);
    fn();
    SDL_SetRenderTarget(renderer, previous);
}

// The renderer draws with OpenGL whose rasteriser runs on the CPU (no GPU:
// llvmpipe, softpipe, swrast).
bool UsesSoftwareGL(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name || std::strncmp(info.name, "opengl", 6) != 0)
        return false;
    using GetString = const unsigned char* (*)(unsigned);
    constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER
    auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* name = getString ? getString(kGlRenderer) : nullptr;
    if (!name) return false;
    const std::string text(reinterpret_cast<const char*>(name));
    for (const char* cpu : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"})
        if (text.find(cpu) != std::string::npos) return true;
    return false;
}

// Copies at most capacity - 1 bytes of text and terminates; the copied length.
std::size_t CopyBounded(char* buffer, std::size_t capacity, const char* text, std::size_t length) {
    if (!buffer || capacity == 0) return 0;
    const std::size_t n = text ? std::min(length, capacity - 1) : 0;
    if (n) std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return n;
}

}  // namespace

// ---- Construction and destruction ----

TAppGuiModule::TAppGuiModule() : mLastDrawTime(Now()) {
    if (Displays.empty()) {
        const int count = SDL_GetNumVideoDisplays();
        for (int i = 0; i < count; ++i) {
            SDL_Rect bounds{0, 0, 0, 0};
            if (SDL_GetDisplayBounds(i, &bounds) == 0) Displays.push_back(bounds);
        }
    }
    IMG_Init(IMG_INIT_JPG | IMG_INIT_PNG);
    // Hiding the pointer talks to the X server: not to one that went away.
    if (!TXConnection::Lost()) SDL_ShowCursor(SDL_DISABLE);
}

TAppGuiModule::~TAppGuiModule() { ReleaseResources(false); }

void TAppGuiModule::ReleaseResources(bool announce) {
    pLoader.reset();
    while (!GuiComponentList.empty()) {
        if (announce)
            std::printf("application::Dropping component %s from %s\n", GuiComponentList.front()->getName().c_str(),
                        ModuleName.c_str());
        GuiComponentList.pop_front();
    }
    // Cached textures belong to this renderer: free them while it exists.
    if (mpGUIRenderer) MyUtils::DestroyImages();
    DestroyWindow();
}

int TAppGuiModule::Destroy() {
    ReleaseResources(true);
    return TAppModule::Destroy();
}

TApplication* TAppGuiModule::App() const { return pApplication ? pApplication : pApp.load(); }

// ---- Window ----

int TAppGuiModule::CreateWindow(std::string title, int x, int y, int w, int h, unsigned windowFlags,
                                int rendererIndex, unsigned rendererFlags, int unused) {
    (void)unused;
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "best");
    // A server lost before the window (the loss may have been met by the
    // main thread, which keeps Xlib's lock): no window, the display ends.
    if (!TXConnection::Probe()) return -2;
    mpWindow = SDL_CreateWindow(title.c_str(), x, y, w, h, windowFlags);
    if (!mpWindow) return -2;
    // From here this thread owns the X connection.
    TXConnection::Install(mpWindow);
    if (TXConnection::Lost()) return -2;

    if (TApplication* app = App()) {
        // The application already turned a rate that is not a positive
        // number into its default; keep the frame duration's divisor sound.
        mTargetFPS = static_cast<int>(app->TargetFPS.getCopy());
        mVsync = app->VSync.getCopy();
    }
    if (mTargetFPS <= 0) mTargetFPS = 60;

    // A driver named in the environment (tests: software) wins.
    const bool driverNamed = std::getenv("SDL_RENDER_DRIVER") != nullptr;
    if (!driverNamed) SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "false");
    const unsigned flags = rendererFlags | (mVsync ? static_cast<unsigned>(SDL_RENDERER_PRESENTVSYNC) : 0u);
    mpGUIRenderer = SDL_CreateRenderer(mpWindow, rendererIndex, flags);
    if (mpGUIRenderer && !driverNamed && UsesSoftwareGL(mpGUIRenderer)) {
        // OpenGL drawn by a CPU rasteriser costs more than SDL's own
        // software renderer for the same picture: use the cheaper one.
        SDL_DestroyRenderer(mpGUIRenderer);
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        // The window's own framebuffer (shared memory with the X server),
        // not one presented through another OpenGL renderer.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        mpGUIRenderer = SDL_CreateRenderer(mpWindow, -1, flags & ~static_cast<unsigned>(SDL_RENDERER_ACCELERATED));
    }
    if (!mpGUIRenderer || TXConnection::Lost()) return -3;
    // A renderer may have made the X window anew (for OpenGL).
    TXConnection::Install(mpWindow);
    SDL_RendererInfo info{};
    mSoftwareWindow = SDL_GetRendererInfo(mpGUIRenderer, &info) == 0 && info.name && std::strcmp(info.name, "software") == 0;
    SDL_SetRenderDrawBlendMode(mpGUIRenderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(mpGUIRenderer, 0, 0, 0, 0);

    auto placed = [](int position) {
        return SDL_WINDOWPOS_ISCENTERED(position) || SDL_WINDOWPOS_ISUNDEFINED(position) ? 0 : position;
    };
    WindowNativeSize = SDL_Rect{placed(x), placed(y), w, h};
    WindowCurrentSize = WindowNativeSize;

    mpBackBuffer =
        SDL_CreateTexture(mpGUIRenderer, SDL_GetWindowPixelFormat(mpWindow), SDL_TEXTUREACCESS_TARGET, w, h);
    if (!mpBackBuffer) return -4;
    SDL_SetRenderTarget(mpGUIRenderer, mpBackBuffer);

    SDL_Surface* surface = SDL_GetWindowSurface(mpWindow);
    if (surface && surface->format) SetGlobalPixelFormat(surface->format);
    SDL_QueryTexture(mpBackBuffer, &mBackBufferFormat, nullptr, nullptr, nullptr);
    mOwnCopy = mSoftwareWindow && surface && surface->format && surface->format->format == mBackBufferFormat &&
               SDL_BYTESPERPIXEL(mBackBufferFormat) == 4;
    mpGUIRendererStatic = mpGUIRenderer;
    mpWindowStatic = mpWindow;
    return 0;
}

void TAppGuiModule::DestroyWindow() {
    // After the X server went away SDL's teardown of the window waits for the
    // server's answer for ever. The process ends right after; its shared
    // memory with the server goes with it (SDL marks it for removal). The
    // server may go at any moment, so it is asked right before each step
    // that talks to it.
    if (mpBackBuffer) SDL_DestroyTexture(mpBackBuffer);
    if (mpGUIRenderer && TXConnection::Alive(mpWindow)) SDL_DestroyRenderer(mpGUIRenderer);
    if (mpWindow && TXConnection::Alive(mpWindow)) SDL_DestroyWindow(mpWindow);
    if (mpGUIRendererStatic == mpGUIRenderer) mpGUIRendererStatic = nullptr;
    if (mpWindowStatic == mpWindow) mpWindowStatic = nullptr;
    mpBackBuffer = nullptr;
    mpGUIRenderer = nullptr;
    mpWindow = nullptr;
}

SDL_Renderer* TAppGuiModule::GetRenderer() { return mpGUIRenderer; }

void TAppGuiModule::SetGlobalPixelFormat(SDL_PixelFormat* format) {
    if (format) mGlobalPixelFormat = *format;
}

int TAppGuiModule::Load(void* data) {
    (void)data;
    if (selected_screen < 0) {
        TApplication* app = App();
        TAppParam* param =
            app ? app->GetOrSetParam("SCREEN_INDEX", std::string("1"), "Screen index",
                                     "Index of screen on which the app will be shown.", PARAM_READ_MINE_WRITE_MINE)
                : nullptr;
        const int wanted = param ? static_cast<int>(param->AsInteger(0)) : 1;
        selected_screen = std::min(wanted, static_cast<int>(Displays.size()));
    }
    int index = -1;
    GetScreenBounds(&index);
    FillScreen();
    return index < 0 ? -1 : 0;
}

bool TAppGuiModule::FillScreen() {
    const SDL_Rect bounds = GetScreenBounds(nullptr);
    if (bounds.w == 0 || bounds.h == 0 || !mpWindow) return false;
    SDL_SetWindowPosition(mpWindow, bounds.x, bounds.y);
    SDL_SetWindowSize(mpWindow, bounds.w, bounds.h);
    RefreshSize();
    return true;
}

int TAppGuiModule::SetNativeSize(int w, int h) {
    if (!mpWindow || !mpGUIRenderer) return -2;
    if (w != WindowNativeSize.w || h != WindowNativeSize.h) {
        SDL_Texture* buffer =
            SDL_CreateTexture(mpGUIRenderer, SDL_GetWindowPixelFormat(mpWindow), SDL_TEXTUREACCESS_TARGET, w, h);
        if (!buffer) return -4;
        // SDL sets the renderer back to the window when its target goes.
        if (mpBackBuffer) SDL_DestroyTexture(mpBackBuffer);
        mpBackBuffer = buffer;
        SDL_SetRenderTarget(mpGUIRenderer, mpBackBuffer);
        WindowNativeSize.w = w;
        WindowNativeSize.h = h;
        WindowCurrentSize = WindowNativeSize;
    }
    // As CreateWindow and Load leave it: the window fills the selected
    // display (chosen again since, maybe), or has the picture's own size
    // where there is none.
    if (!FillScreen()) {
        SDL_SetWindowSize(mpWindow, w, h);
        RefreshSize();
    }
    return 0;
}

SDL_Rect TAppGuiModule::GetScreenBounds(int* screenIndex) const {
    if (Displays.empty()) return SDL_Rect{0, 0, 0, 0};
    const int index = std::max(std::min(selected_screen - 1, static_cast<int>(Displays.size()) - 1), 0);
    if (screenIndex) *screenIndex = index;
    return Displays[static_cast<std::size_t>(index)];
}

SDL_Rect TAppGuiModule::GetCombinedScreenBounds() const {
    SDL_Rect all{0, 0, 0, 0};
    for (const SDL_Rect& display : Displays) {
        all.w += display.w;
        all.h += display.h;
    }
    return all;
}

void TAppGuiModule::RefreshSize() { mbRefreshSize = true; }

void TAppGuiModule::Show() {
    if (Visible == 0) OnShow();
    Visible = 1;
}

void TAppGuiModule::Hide() {
    if (Visible != 0) OnHide();
    Visible = 0;
}

float TAppGuiModule::getFPS(float* nonVSyncFPS) const {
    if (nonVSyncFPS) *nonVSyncFPS = mFPS_noVsync;
    return mFPS;
}

void TAppGuiModule::TEST_SetDisplays(std::vector<SDL_Rect> displays) { Displays = std::move(displays); }

void TAppGuiModule::TEST_SetSleep(void (*sleep)(Uint32)) { gSleep = sleep ? sleep : &DefaultSleep; }

// ---- The frame ----

void TAppGuiModule::mainLogic() {
    for (const auto& component : GuiComponentList) component->mainLogic();
}

int TAppGuiModule::draw() {
    TApplication* app = App();
    SDL_Renderer* renderer = mpGUIRenderer;
    if (!app || !renderer) return 2;
    TXConnection::Poll();
    TDrawMutexLock hold(app);
    if (app->status() == TApplication::APP_TERMINATE) return 1;

    const Uint64 start = Now();
    const bool running = app->status() == TApplication::APP_RUNNING;
    if (running) {
        app->ExecuteDeferredDrawMethods(renderer);
        app->ExecuteActions(ACTION_DRAW);
        app->ProcessTasks(TASK_DRAW);
    }
    bool presented = false;
    bool partial = false;
    TGuiComponent::TScreenDamage damage;
    TGuiComponent::TScreenDamage drawn;  // the window's rectangles drawn again
    if (mDrawEnabled) {
        if (mbRefreshSize.exchange(false)) {
            SDL_GetWindowSize(mpWindow, &WindowCurrentSize.w, &WindowCurrentSize.h);
            WithTarget(renderer, nullptr, [&] { SDL_RenderSetViewport(renderer, &WindowCurrentSize); });
            TGuiComponent::MarkScreenChanged();
        }
        if (running) {
            for (const auto& component : GuiComponentList)
                if (component->isVisible()) component->drawLogic();
        } else if (pLoader && pLoader->isVisible()) {
            pLoader->drawLogic();
        }
        // Until the application runs the loader is shown on every pass; then
        // the first running pass, and after it only a pass after which
        // something on the screen changed, presents. When only rectangles
        // changed (a video's new picture) and the window keeps its pixels,
        // only they are drawn again, each on its own, and handed to the
        // window.
        const TGuiComponent::TScreenChange change = TGuiComponent::TakeScreenChange(&damage);
        const SDL_Rect screen{0, 0, WindowNativeSize.w, WindowNativeSize.h};
        int onScreen = 0;
        for (int i = 0; i < damage.Count; ++i)
            if (SDL_IntersectRect(&damage.Rects[i], &screen, &damage.Rects[onScreen])) ++onScreen;
        damage.Count = onScreen;
        const bool firstRunning = running && !mRunningShown;
        presented = !running || firstRunning || change != TGuiComponent::TScreenChange::None;
        partial = presented && running && !firstRunning && change == TGuiComponent::TScreenChange::Rect &&
                  KeepsWindowPixels() && damage.Count > 0;
        mRunningShown = running;
        if (presented && partial) {
            for (int i = 0; i < damage.Count; ++i) {
                const SDL_Rect rect = DrawFrame(renderer, running, &damage.Rects[i]);
                if (rect.w > 0 && rect.h > 0) drawn.Rects[drawn.Count++] = rect;
            }
        } else if (presented) {
            DrawFrame(renderer, running, nullptr);
        }
    }
    const Sint64 frameMs = 1000 / mTargetFPS;
    app->FrameDrawn();
    app->DrawDurationMs = static_cast<int>(Now() - start);
    hold.Release();

    // Pacing: sleep to the end of the frame, less the previous oversleep,
    // unless vertical sync paces the present (it does not when nothing is
    // presented).
    const Sint64 elapsed = static_cast<Sint64>(Now() - mLastDrawTime);
    const bool vsyncPaces = presented && mVsync && mTargetFPS >= 60;
    if (vsyncPaces)
        mFramePacer.Skip();
    else
        mFramePacer.Pace(elapsed, frameMs, gSleep.load());

    if (partial && mSoftwareWindow) {
        // The software renderer draws into the window's surface: hand the
        // window only the rectangle drawn again.
        SDL_RenderFlush(renderer);
        if (drawn.Count > 0) SDL_UpdateWindowSurfaceRects(mpWindow, drawn.Rects, drawn.Count);
    } else if (presented) {
        SDL_RenderPresent(renderer);
    }
    if (presented) ++mFramesPresented;

    // Running averages over the last mTargetFPS passes: frames presented a
    // second and passes a second.
    const Uint64 now = Now();
    mNumFrames = std::min<Uint64>(mNumFrames + 1, static_cast<Uint64>(mTargetFPS));
    const float n = static_cast<float>(mNumFrames);
    Sint64 p = static_cast<Sint64>(now - mLastDrawTime);
    if (p <= 0) p = 1000;
    const float passRate = 1000.0f / static_cast<float>(p);
    mFPS = ((presented ? passRate : 0.0f) + mFPS.load() * (n - 1)) / n;
    mFPS_noVsync = (passRate + mFPS_noVsync.load() * (n - 1)) / n;
    mLastDrawTime = now;
    return 0;
}

bool TAppGuiModule::DrawsToWindow() const {
    return !ScreenRotate && WindowCurrentSize.w == WindowNativeSize.w && WindowCurrentSize.h == WindowNativeSize.h;
}

bool TAppGuiModule::DrawsDirect() const { return (DrawsToWindow() && !mTestThroughBackBuffer) || !mpBackBuffer; }

bool TAppGuiModule::UsesOwnCopy() const { return mOwnCopy && WindowCurrentSize.x == 0 && WindowCurrentSize.y == 0; }

bool TAppGuiModule::KeepsWindowPixels() const {
    if (DrawsDirect()) return mSoftwareWindow;
    return !ScreenRotate || UsesOwnCopy();
}

SDL_Rect TAppGuiModule::DrawFrame(SDL_Renderer* renderer, bool running, const SDL_Rect* clip) {
    // The back buffer is paid for only where the whole picture is turned or
    // scaled; otherwise the components draw straight into the window.
    const bool direct = DrawsDirect();
    SDL_SetRenderTarget(renderer, direct ? nullptr : mpBackBuffer);
    if (clip) {
        // Everything is drawn, clipped to the rectangle, so what lies over
        // or under it comes out as in a whole frame.
        SDL_RenderSetClipRect(renderer, clip);
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
        SDL_RenderFillRect(renderer, clip);
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    } else {
        SDL_RenderClear(renderer);
    }
    if (running) {
        BeforeDrawComponents();
        for (const auto& component : GuiComponentList) {
            if (!component->isVisible()) continue;
            try {
                component->draw();
            } catch (...) {
                // One component failing to draw must not cost the others.
            }
        }
        AfterDrawComponents();
    } else if (pLoader && pLoader->isVisible()) {
        pLoader->draw();
    }
    if (clip) SDL_RenderSetClipRect(renderer, nullptr);
    const SDL_Rect window{0, 0, WindowCurrentSize.w, WindowCurrentSize.h};
    if (direct) return clip ? *clip : window;
    if (UsesOwnCopy()) return CopyBackBuffer(renderer, clip ? *clip : SDL_Rect{0, 0, WindowNativeSize.w, WindowNativeSize.h});
    SDL_SetRenderTarget(renderer, nullptr);
    SDL_RenderClear(renderer);
    SDL_RenderCopyEx(renderer, mpBackBuffer, &WindowNativeSize, &WindowCurrentSize, ScreenRotate ? 180.0 : 0.0,
                     nullptr, SDL_FLIP_NONE);
    return window;
}

SDL_Rect TAppGuiModule::CopyBackBuffer(SDL_Renderer* renderer, const SDL_Rect& changed) {
    const bool turned = ScreenRotate;
    if (!mScaledCopy.Fits(WindowNativeSize.w, WindowNativeSize.h, WindowCurrentSize.w, WindowCurrentSize.h))
        mScaledCopy.Resize(WindowNativeSize.w, WindowNativeSize.h, WindowCurrentSize.w, WindowCurrentSize.h);
    const SDL_Rect to = mScaledCopy.DestinationOf(changed, turned);
    const SDL_Rect from = mScaledCopy.SourceFor(to, turned);
    bool read = false;
    if (to.w > 0 && to.h > 0) {
        mCopyPixels.resize(static_cast<std::size_t>(from.w) * static_cast<std::size_t>(from.h) * 4);
        read = SDL_RenderReadPixels(renderer, &from, mBackBufferFormat, mCopyPixels.data(), from.w * 4) == 0;
    }
    SDL_SetRenderTarget(renderer, nullptr);
    // What the renderer still holds for the window lands before the copy.
    SDL_RenderFlush(renderer);
    SDL_Surface* surface = read ? SDL_GetWindowSurface(mpWindow) : nullptr;
    if (!surface || surface->w < to.x + to.w || surface->h < to.y + to.h) return SDL_Rect{0, 0, 0, 0};
    const bool lock = SDL_MUSTLOCK(surface);
    if (lock && SDL_LockSurface(surface) != 0) return SDL_Rect{0, 0, 0, 0};
    Uint8* at = static_cast<Uint8*>(surface->pixels) + static_cast<std::ptrdiff_t>(to.y) * surface->pitch + to.x * 4;
    mScaledCopy.Copy(mCopyPixels.data(), from.w * 4, at, surface->pitch, to, turned);
    if (lock) SDL_UnlockSurface(surface);
    return to;
}

// ---- Components ----

void TAppGuiModule::SetLoader(TGuiComponent* loader) {
    if (loader != pLoader.get()) pLoader.reset(loader);
}

TGuiComponent* TAppGuiModule::AddComponent(TGuiComponent* component) {
    return TGuiComponent::AddToList(GuiComponentList, component, ModuleName, nullptr);
}

int TAppGuiModule::RemoveComponent(TGuiComponent* component, bool deleteInstance) {
    return TGuiComponent::RemoveFromList(GuiComponentList, component, deleteInstance, ModuleName);
}

int TAppGuiModule::RemoveComponent(const std::string& name, bool deleteInstance) {
    return RemoveComponent(FindComponentByName(name), deleteInstance);
}

TGuiComponent* TAppGuiModule::FindComponentByName(const std::string& name) const {
    return TGuiComponent::FindInList(GuiComponentList, name);
}

int TAppGuiModule::FindComponent(const TGuiComponent* component) const {
    if (!component) return 0;
    for (const auto& entry : GuiComponentList)
        if (entry.get() == component) return 1;
    return 0;
}

int TAppGuiModule::BringComponentToFront(TGuiComponent* component) {
    return TGuiComponent::MoveInList(GuiComponentList, component, true);
}

int TAppGuiModule::SendComponentToBack(TGuiComponent* component) {
    return TGuiComponent::MoveInList(GuiComponentList, component, false);
}

// ---- Image helpers ----

SDL_Texture* TAppGuiModule::CreateLayer(SDL_Texture* formatReference, int width, int height, int transparent,
                                        int tR, int tG, int tB, int bitDepth) {
    (void)formatReference;
    (void)transparent;
    (void)bitDepth;
    SDL_Renderer* renderer = mpGUIRendererStatic;
    if (!renderer) return nullptr;
    SDL_Texture* layer =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET, width, height);
    if (!layer) return nullptr;
    const bool keyedEdition =
        TerminalFlavour == QVR_FLAVOUR || TerminalFlavour == BRENVIK_FLAVOUR || TerminalFlavour == FENDAL_FLAVOUR;
    Uint8 r = 0, g = 0, b = 0, a = 0;
    SDL_GetRenderDrawColor(renderer, &r, &g, &b, &a);
    WithTarget(renderer, layer, [&] {
        if (keyedEdition)
            SDL_SetRenderDrawColor(renderer, static_cast<Uint8>(tR), static_cast<Uint8>(tG), static_cast<Uint8>(tB), 0);
        else
            SDL_SetRenderDrawColor(renderer, 0, 0, 0, 0);
        SDL_RenderClear(renderer);
    });
    SDL_SetRenderDrawColor(renderer, r, g, b, a);
    SDL_SetTextureBlendMode(layer, SDL_BLENDMODE_BLEND);
    return layer;
}

SDL_Texture* TAppGuiModule::SubImage(SDL_Texture* source, int x, int y, int w, int h) {
    if (!source) return nullptr;
    SDL_Texture* layer = CreateLayer(nullptr, w, h, 0, 0, 0, 0, 32);
    if (!layer) return nullptr;
    SDL_BlendMode mode = SDL_BLENDMODE_BLEND;
    SDL_GetTextureBlendMode(source, &mode);
    SDL_SetTextureBlendMode(source, SDL_BLENDMODE_NONE);
    const SDL_Rect from{x, y, w, h};
    WithTarget(mpGUIRendererStatic, layer, [&] { SDL_RenderCopy(mpGUIRendererStatic, source, &from, nullptr); });
    SDL_SetTextureBlendMode(source, mode);
    return layer;
}

SDL_Texture* TAppGuiModule::GetSlideFromImage(SDL_Texture* source, int slideWidth, int slideHeight, int index) {
    // A zero slide size would divide by zero below.
    if (!source || index < 0 || slideWidth <= 0 || slideHeight <= 0) return nullptr;
    int w = 0, h = 0;
    if (SDL_QueryTexture(source, nullptr, nullptr, &w, &h) != 0) return nullptr;
    if (h == slideHeight) {
        if (index >= w / slideWidth) return nullptr;
        return SubImage(source, index * slideWidth, 0, slideWidth, slideHeight);
    }
    if (w == slideWidth) {
        if (index >= h / slideHeight) return nullptr;
        return SubImage(source, 0, index * slideHeight, slideWidth, slideHeight);
    }
    return nullptr;
}

// The blending and colour-key arguments are kept for callers; the loaders
// take every image's own alpha.
SDL_Texture* TAppGuiModule::LoadImage(const char* file, int /*alphablend*/, int /*transparentColor*/, int /*tR*/,
                                      int /*tG*/, int /*tB*/) {
    if (!file || !*file) return nullptr;
    SDL_Texture* loaded = mpGUIRendererStatic ? MyUtils::LoadTexture(mpGUIRendererStatic, file) : nullptr;
    if (!loaded) {
        std::printf("\n*******************TAppGuiModule::LoadImage: Unable to load image file: %s\n\n", file);
        return nullptr;
    }
    int w = 0, h = 0;
    SDL_QueryTexture(loaded, nullptr, nullptr, &w, &h);
    SDL_Texture* copy = SubImage(loaded, 0, 0, w, h);
    SDL_DestroyTexture(loaded);
    return copy;
}

SDL_Surface* TAppGuiModule::LoadSurface(const char* file, int /*alphablend*/, int /*transparentColor*/, int /*tR*/,
                                        int /*tG*/, int /*tB*/) {
    if (!file || !*file) return nullptr;
    SDL_Surface* surface = MyUtils::LoadSurface(file);
    if (!surface) {
        std::printf("Error loading: %s\n", file);
        return nullptr;
    }
    SDL_SetSurfaceBlendMode(surface, SDL_BLENDMODE_BLEND);
    return surface;
}

SDL_Surface* TAppGuiModule::CreateSurface(SDL_Surface* formatReference, int width, int height, int transparent,
                                          int tR, int tG, int tB, int bitDepth) {
    (void)formatReference;
    (void)transparent;
    (void)bitDepth;
    SDL_Surface* surface = SDL_CreateRGBSurface(0, width, height, 32, 0xFF0000, 0x00FF00, 0x0000FF, 0);
    if (!surface) return nullptr;
    SDL_SetSurfaceBlendMode(surface, SDL_BLENDMODE_BLEND);
    const Uint32 key = SDL_MapRGB(surface->format, static_cast<Uint8>(tR), static_cast<Uint8>(tG), static_cast<Uint8>(tB));
    SDL_SetColorKey(surface, SDL_TRUE, key);
    SDL_FillRect(surface, nullptr, key);
    return surface;
}

SDL_Surface* TAppGuiModule::SubSurface(SDL_Surface* source, int x, int y, int w, int h) {
    if (!source) return nullptr;
    SDL_Surface* surface = CreateSurface(nullptr, w, h, 0, 255, 0, 255, 32);
    if (!surface) return nullptr;
    SDL_Rect from{x, y, w, h};
    SDL_BlitSurface(source, &from, surface, nullptr);
    return surface;
}

SDL_Rect* TAppGuiModule::CreateRect(int x, int y, int w, int h) {
    GlobalRect = SDL_Rect{x, y, w, h};
    return &GlobalRect;
}

SDL_Rect* TAppGuiModule::CreateRect2(int x, int y, int w, int h) {
    GlobalRect2 = SDL_Rect{x, y, w, h};
    return &GlobalRect2;
}

// ---- PNG files ----

int TAppGuiModule::SavePNG(SDL_Surface* image, const char* fileName, png_text* texts, int count) {
    if (!image) return -7;
    if (!fileName) return -6;
    // RGB24 lies in memory as R, G, B: the rows go to libpng unchanged.
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(image, SDL_PIXELFORMAT_RGB24, 0);
    if (!rgb) return -2;
    std::vector<png_bytep> rows;
    try {
        rows.resize(static_cast<std::size_t>(rgb->h));
    } catch (const std::bad_alloc&) {
        std::printf("OUT OF MEMORY!!!!");
        SDL_FreeSurface(rgb);
        return -2;
    }
    for (int i = 0; i < rgb->h; ++i) rows[static_cast<std::size_t>(i)] = static_cast<png_bytep>(rgb->pixels) + i * rgb->pitch;

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        SDL_FreeSurface(rgb);
        return -5;
    }
    FILE* file = std::fopen(fileName, "wb");
    if (!file) {
        std::printf("Error opening file: %s.\n", std::strerror(errno));
        std::perror(fileName);
        png_destroy_write_struct(&png, &info);
        SDL_FreeSurface(rgb);
        return -3;
    }
    // Nothing set before this point changes afterwards, so every local is
    // still valid when libpng jumps back here on an error.
    if (setjmp(png_jmpbuf(png))) {
        std::fclose(file);
        png_destroy_write_struct(&png, &info);
        SDL_FreeSurface(rgb);
        return -4;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(rgb->w), static_cast<png_uint_32>(rgb->h), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 3);
    if (texts && count > 0) png_set_text(png, info, texts, count);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    std::fclose(file);
    png_destroy_write_struct(&png, &info);
    SDL_FreeSurface(rgb);
    return 0;
}

int TAppGuiModule::GetPNGInfo(const std::string& fileName, png_text* entries, int* count, std::size_t keyCapacity,
                              std::size_t textCapacity) {
    if (!entries || !count) return -1;
    FILE* file = std::fopen(fileName.c_str(), "rb");
    if (!file) {
        std::printf("Can not load %s\n", fileName.c_str());
        return -1;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::fclose(file);
        return -1;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return -1;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    png_textp texts = nullptr;
    int found = 0;
    png_get_text(png, info, &texts, &found);
    const int copied = std::max(0, std::min(*count, found));
    for (int i = 0; i < copied; ++i) {
        png_text& entry = entries[i];
        entry.compression = texts[i].compression;
        CopyBounded(entry.key, keyCapacity, texts[i].key, texts[i].key ? std::strlen(texts[i].key) : 0);
        // text_length is 0 for international chunks; the text is terminated.
        entry.text_length = CopyBounded(entry.text, textCapacity, texts[i].text, texts[i].text ? std::strlen(texts[i].text) : 0);
    }
    *count = copied;
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return 0;
}

}  // namespace velk_sdl2
