/*
 * Keeps a tree of drawable components: each owns its children in a list, draws its own texture and
 * then theirs over it, and hands the logic passes down the same list. Setters that alter the
 * picture mark the component and its ancestors and, if that whole chain is visible, add to a
 * screen-wide damage record behind one mutex. The presenting frame takes that record through
 * TakeScreenChange and learns whether nothing, some rectangles or the whole screen changed. Fades
 * use one animation per component, started by fadeIn or fadeOut and advanced by drawLogic.
 */
#include "velk-sdl2/TGuiComponent.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstdio>
#include <utility>

#include "velk-sdl2/TApplication.h"
#include "velk-sdl2/TClock.h"

namespace {

// While set, it wins over the application's renderer in GetRenderer for every component.
std::atomic<SDL_Renderer*> gTestRenderer{nullptr};
// Set by any mark, taken by the frame that presents.
std::atomic<bool> gScreenChanged{true};
// The marks of changed rectangles since the last frame took them.
std::mutex gDamageMutex;
// Starts true, like gScreenChanged, so the first TakeScreenChange reports Whole.
bool gDamageWhole = true;         // guarded by gDamageMutex
TGuiComponent::TScreenDamage gDamage;  // guarded by gDamageMutex
// The TQuietChanges alive on this thread.
thread_local int tQuietDepth = 0;

long NowMs() { return static_cast<long>(velk_sdl2::GetClock().GetTicks()); }

// The index is the mode number that setBlendMode takes and getBlendMode returns: 0 none, 1 blend,
// 2 add, 3 mod.
const SDL_BlendMode kBlendModes[] = {SDL_BLENDMODE_NONE, SDL_BLENDMODE_BLEND, SDL_BLENDMODE_ADD, SDL_BLENDMODE_MOD};

}  // namespace

TGuiComponent::TGuiComponent(SDL_Renderer* renderer, int x, int y, int width, int height, std::string name)
    : mOrigPosX(x),
      mOrigPosY(y),
      mFadeAnimation(0.0f, 255.0f, kFadeMs, AT_LINEAR),
      mSrcRect{0, 0, width, height},
      mDestRect{x, y, width, height},
      mDestPosX(x),
      mDestPosY(y),
      mName(std::move(name)) {
    (void)renderer;
    mFadeAnimation.setLimits(LIMIT_CLAMP, LIMIT_CLAMP);
}

TGuiComponent::~TGuiComponent() {
    // In list order, as the children were drawn.
    while (!GuiComponentList.empty()) GuiComponentList.pop_front();
}

// Looked up on each call rather than kept from the constructor; null while the application or its
// GUI module is absent and no test renderer is set.
SDL_Renderer* TGuiComponent::GetRenderer() const {
    if (SDL_Renderer* renderer = gTestRenderer.load()) return renderer;
    velk_sdl2::TApplication* app = velk_sdl2::pApp.load();
    velk_sdl2::TAppGuiModule* gui = app ? app->GUI() : nullptr;
    return gui ? gui->GetRenderer() : nullptr;
}

void TGuiComponent::TEST_SetRenderer(SDL_Renderer* renderer) { gTestRenderer = renderer; }

// ---- Drawing ----

void TGuiComponent::draw() {
    try {
        // A child's position is an offset from its parent, turned into mDestRect on each draw, so
        // a moved parent takes its children along: offset 20 in a parent whose getX() is 100 gives
        // 120. It has to precede the children's draw, as theirs builds on this one.
        if (mpParent) {
            mDestRect.x = mOrigPosX + mpParent->getX();
            mDestRect.y = mOrigPosY + mpParent->getY();
        }
        if (mpTargetTexture) {
            SDL_SetTextureAlphaMod(mpTargetTexture, static_cast<Uint8>(std::clamp(mAlpha, 0, 255)));
            SDL_Renderer* renderer = GetRenderer();
            if (mAngle > 0)
                SDL_RenderCopyEx(renderer, mpTargetTexture, &mSrcRect, &mDestRect, mAngle, nullptr, SDL_FLIP_NONE);
            else
                SDL_RenderCopy(renderer, mpTargetTexture, &mSrcRect, &mDestRect);
        }
        for (const auto& child : GuiComponentList)
            if (child->isVisible()) DrawScaled(*child, mAlpha);
    } catch (...) {
        // A component that fails to draw must not take the frame with it.
    }
}

// Shows the child at its own alpha scaled by the parent's, then puts its own back, so the factor
// does not pile up from frame to frame. The first quiet scope closes before child.draw, so it does
// not silence marks the child makes while drawing.
void TGuiComponent::DrawScaled(TGuiComponent& child, int parentAlpha) {
    const int own = child.alpha();
    {
        // Lent for this draw only: no change of what the child shows.
        TQuietChanges quiet;
        // Integer arithmetic: 200 inside 128 is 100, and 255 inside 255 stays 255.
        child.setAlpha(own * parentAlpha / 255);
    }
    // Caught here, so that the alpha is restored below and the remaining siblings are drawn even
    // when this child throws.
    try {
        child.draw();
    } catch (...) {
    }
    TQuietChanges quiet;
    child.setAlpha(own);
}

// ---- Change marks ----

bool TGuiComponent::MarkSelfAndParents() {
    // The walk goes on past a hidden component, so every ancestor gets its mChanged; only the
    // result tells whether the whole chain is visible.
    bool shown = true;
    for (TGuiComponent* c = this; c; c = c->mpParent) {
        c->mChanged = true;
        shown = shown && c->mVisible;
    }
    return shown;
}

void TGuiComponent::MarkChanged() {
    // A hidden component's change shows only when it is shown, which marks.
    if (tQuietDepth == 0 && MarkSelfAndParents()) MarkScreenChanged();
}

void TGuiComponent::MarkRectChanged() { MarkAreaChanged(mDestRect); }

// Shifts area by the ChildrenOrigin of each ancestor to reach screen coordinates: with origins
// (10, 5) and (100, 50), an area at (3, 4) is marked at (113, 59). In a hidden chain the mChanged
// flags are still set, but no screen damage is recorded.
void TGuiComponent::MarkAreaChanged(const SDL_Rect& area) {
    if (tQuietDepth != 0 || !MarkSelfAndParents()) return;
    SDL_Rect onScreen = area;
    for (const TGuiComponent* p = mpParent; p; p = p->mpParent) {
        const SDL_Point origin = p->ChildrenOrigin();
        onScreen.x += origin.x;
        onScreen.y += origin.y;
    }
    MarkScreenRectChanged(onScreen);
}

// Keeps the damage to one rectangle where KnownArea can name it, and falls back to the whole
// screen where it cannot.
void TGuiComponent::MarkKnownAreaChanged() {
    SDL_Rect area{0, 0, 0, 0};
    if (KnownArea(&area))
        MarkAreaChanged(area);
    else
        MarkChanged();
}

void TGuiComponent::MarkScreenChanged() {
    {
        // The damage is recorded before the flag is raised, so a frame that sees the flag also
        // finds what caused it.
        std::lock_guard<std::mutex> lock(gDamageMutex);
        gDamageWhole = true;
    }
    gScreenChanged.store(true, std::memory_order_release);
}

void TGuiComponent::MarkScreenRectChanged(const SDL_Rect& rect) {
    if (rect.w <= 0 || rect.h <= 0) return;
    {
        std::lock_guard<std::mutex> lock(gDamageMutex);
        gDamage.Add(rect);
    }
    gScreenChanged.store(true, std::memory_order_release);
}

namespace {
long Area(const SDL_Rect& r) { return static_cast<long>(r.w) * r.h; }
}  // namespace

void TGuiComponent::TScreenDamage::Add(const SDL_Rect& rect) {
    if (rect.w <= 0 || rect.h <= 0) return;
    SDL_Rect added = rect;
    // Merged with each one it overlaps or nearly fills a union with, until
    // it stands apart from all.
    for (int i = 0; i < Count;) {
        SDL_Rect both{0, 0, 0, 0};
        SDL_UnionRect(&Rects[i], &added, &both);
        // The area test also joins rectangles that only touch: 10x10 at (0, 0) and at (10, 0) have
        // a union of 200, no more than 100 + 100. Placed at (0, 0) and (10, 10) their union is
        // 400, so they stay apart.
        if (SDL_HasIntersection(&Rects[i], &added) || Area(both) <= Area(Rects[i]) + Area(added)) {
            added = both;
            Rects[i] = Rects[--Count];
            // The grown rectangle may now reach ones already passed, so the scan restarts. It ends
            // because each merge lowers Count.
            i = 0;
        } else {
            ++i;
        }
    }
    if (Count < kMaxRects) {
        Rects[Count++] = added;
        return;
    }
    // Full: into the one whose union grows least.
    int best = 0;
    long bestGrowth = 0;
    for (int i = 0; i < Count; ++i) {
        SDL_Rect both{0, 0, 0, 0};
        SDL_UnionRect(&Rects[i], &added, &both);
        const long growth = Area(both) - Area(Rects[i]);
        if (i == 0 || growth < bestGrowth) best = i, bestGrowth = growth;
    }
    SDL_UnionRect(&Rects[best], &added, &added);
    // Taking the chosen one out frees a slot, so the nested Add cannot find the list full again.
    // It is needed because the larger union may overlap others.
    Rects[best] = Rects[--Count];
    Add(added);
}

// Returns None without touching *damage. For Whole, *damage still receives whatever rectangles
// were listed, so the caller has to go by the result.
TGuiComponent::TScreenChange TGuiComponent::TakeScreenChange(TScreenDamage* damage) {
    if (!gScreenChanged.exchange(false, std::memory_order_acq_rel)) return TScreenChange::None;
    std::lock_guard<std::mutex> lock(gDamageMutex);
    // An empty list counts as Whole because a marker may add its rectangle, have it taken here,
    // and only then raise the flag. The next call then finds the flag but no rectangle, and a full
    // redraw is the answer that misses nothing.
    const bool whole = gDamageWhole || gDamage.Count == 0;
    if (damage) *damage = gDamage;
    gDamageWhole = false;
    gDamage = TScreenDamage{};
    return whole ? TScreenChange::Whole : TScreenChange::Rect;
}

bool TGuiComponent::TakeScreenChanged() { return TakeScreenChange(nullptr) != TScreenChange::None; }

// A count rather than a flag, so that the end of an inner scope leaves an outer one quiet. Being
// per thread, it does not silence marks made on other threads.
TGuiComponent::TQuietChanges::TQuietChanges() { ++tQuietDepth; }

TGuiComponent::TQuietChanges::~TQuietChanges() { --tQuietDepth; }

void TGuiComponent::drawLogic() {
    // One reading of the clock serves both state and value, so they describe the same moment.
    const long now = NowMs();
    const EAnimationState state = mFadeAnimation.state(now);
    if (state == ASTATE_RUNNING) {
        setAlpha(static_cast<int>(mFadeAnimation.value(now)));
        // A fade shows a new picture on every pass while it runs.
        MarkChanged();
    }
    if (state == ASTATE_COMPLETED) {
        if (mFadeAnimation.reverse())
            OnFadeOutEnd();
        else
            OnFadeInEnd();
        // Comes after the end hooks, since OnFadeOutEnd still reads the animation's value, and
        // clears the completed state so that a hook runs once per fade.
        mFadeAnimation.reset();
    }
    drawLogicChildren();
}

// Hidden children are skipped, so their fades do not advance; mainLogicChildren visits them all
// the same.
void TGuiComponent::drawLogicChildren() {
    for (const auto& child : GuiComponentList)
        if (child->isVisible()) child->drawLogic();
}

void TGuiComponent::mainLogic() { mainLogicChildren(); }

void TGuiComponent::mainLogicChildren() {
    for (const auto& child : GuiComponentList) child->mainLogic();
}

// ---- Geometry ----

void TGuiComponent::setX(int x) {
    // With a parent, x is the offset that draw adds to the parent's position, so both fields must
    // already match before the call can be dropped. Without one, mOrigPosX keeps the constructor's
    // value, to which moveFromDestPos returns.
    if (mDestRect.x == x && (!mpParent || mOrigPosX == x)) return;
    mDestRect.x = x;
    if (mpParent) mOrigPosX = x;
    MarkChanged();
}

void TGuiComponent::setY(int y) {
    if (mDestRect.y == y && (!mpParent || mOrigPosY == y)) return;
    mDestRect.y = y;
    if (mpParent) mOrigPosY = y;
    MarkChanged();
}

void TGuiComponent::setWidth(int width) {
    if (mDestRect.w == width) return;
    mDestRect.w = width;
    MarkChanged();
}

void TGuiComponent::setHeight(int height) {
    if (mDestRect.h == height) return;
    mDestRect.h = height;
    MarkChanged();
}

void TGuiComponent::setAngle(double angle) {
    if (mAngle == angle) return;
    mAngle = angle;
    MarkChanged();
}

void TGuiComponent::setAlpha(int alpha) {
    if (mAlpha == alpha) return;
    mAlpha = alpha;
    MarkKnownAreaChanged();
}

void TGuiComponent::setSrcRect(SDL_Rect rect) {
    if (SDL_RectEquals(&mSrcRect, &rect)) return;
    mSrcRect = rect;
    MarkChanged();
}

void TGuiComponent::setDestRect(SDL_Rect rect) {
    setX(rect.x);
    setY(rect.y);
    setWidth(rect.w);
    setHeight(rect.h);
}

// Only sets the target and fixes the direction on each axis from the present position;
// moveToDestPos and moveFromDestPos then move one kMoveStep per call.
void TGuiComponent::setDestPos(int x, int y) {
    mDestPosX = x;
    mDestPosY = y;
    mIncreaseX = mDestRect.x < x;
    mIncreaseY = mDestRect.y < y;
}

void TGuiComponent::moveToDestPos() {
    if (mDestRect.x != mDestPosX) setX(mDestRect.x + (mIncreaseX ? kMoveStep : -kMoveStep));
    if (mDestRect.y != mDestPosY) setY(mDestRect.y + (mIncreaseY ? kMoveStep : -kMoveStep));
}

void TGuiComponent::moveFromDestPos() {
    if (mDestRect.x != mOrigPosX) setX(mDestRect.x + (mIncreaseX ? -kMoveStep : kMoveStep));
    if (mDestRect.y != mOrigPosY) setY(mDestRect.y + (mIncreaseY ? -kMoveStep : kMoveStep));
}

// ---- Visibility, blending and fades ----

void TGuiComponent::Show() {
    // The hook runs only on a real change and before the flag flips, so onShow still finds the
    // component hidden, as onHide finds it visible.
    if (!mVisible) onShow();
    _setVisible(true);
}

void TGuiComponent::Hide() {
    if (mVisible) onHide();
    _setVisible(false);
}

void TGuiComponent::_setVisible(bool visible) {
    if (mVisible == visible) return;
    // Marked while visible: showing draws it, hiding uncovers what lay under it.
    mVisible = true;
    MarkKnownAreaChanged();
    mVisible = visible;
}

void TGuiComponent::setBlendMode(int mode) {
    // Numbers outside the table are ignored, including the -1 that getBlendMode gives for a mode
    // not listed or a failed query.
    if (mode < 0 || mode > 3 || !mpTargetTexture) return;
    if (getBlendMode() != mode) MarkChanged();
    SDL_SetTextureBlendMode(mpTargetTexture, kBlendModes[mode]);
}

int TGuiComponent::getBlendMode() const {
    if (!mpTargetTexture) return 0;
    SDL_BlendMode mode = SDL_BLENDMODE_NONE;
    if (SDL_GetTextureBlendMode(mpTargetTexture, &mode) != 0) return -1;
    return BlendModeNumber(mode);
}

int TGuiComponent::BlendModeNumber(SDL_BlendMode mode) {
    for (int i = 0; i < 4; ++i)
        if (kBlendModes[i] == mode) return i;
    return -1;
}

void TGuiComponent::StartFade(bool reverse, long now) {
    // State and elapsed time belong to the previous run, so both are read before setReverse and
    // start alter it.
    const bool running = mFadeAnimation.state(now) == ASTATE_RUNNING;
    const long elapsed = static_cast<long>(mFadeAnimation.intervalElapsedMs(now));
    mFadeAnimation.setReverse(reverse);
    // An interrupted fade turns back from the value it shows now.
    mFadeAnimation.start(running ? now + elapsed - kFadeMs : now);
}

// A call during a running fade-in does nothing, so repeated calls do not restart it.
void TGuiComponent::fadeIn() {
    if (mFadingIn) return;
    const long now = NowMs();
    OnFadeInStart();
    StartFade(false, now);
}

void TGuiComponent::fadeOut() {
    if (mFadingOut) return;
    const long now = NowMs();
    OnFadeOutStart();
    StartFade(true, now);
}

void TGuiComponent::OnFadeInStart() {
    mTargetTextureBlendMode = getBlendMode();
    // SDL ignores the alpha of a texture in mode none, so blending has to be on for the fade to
    // show.
    setBlendMode(1);
    // Zero before Show, so the component does not flash at its old alpha when it becomes visible.
    setAlpha(0);
    Show();
    mFadingIn = true;
    mFadingOut = false;
}

void TGuiComponent::OnFadeInEnd() {
    setBlendMode(mTargetTextureBlendMode);
    setAlpha(255);
    mFadingIn = false;
}

void TGuiComponent::OnFadeOutStart() {
    mTargetTextureBlendMode = getBlendMode();
    setBlendMode(1);
    // Runs before StartFade, so the value comes from the animation as the previous run left it.
    setAlpha(static_cast<int>(mFadeAnimation.value(NowMs())));
    mFadingOut = true;
    mFadingIn = false;
}

void TGuiComponent::OnFadeOutEnd() {
    // Hidden first, so the blend and alpha changes that follow add no screen damage of their own.
    Hide();
    setBlendMode(mTargetTextureBlendMode);
    setAlpha(static_cast<int>(mFadeAnimation.value(NowMs())));
    mFadingOut = false;
    mFadingIn = false;
}

// ---- Children ----

TGuiComponent* TGuiComponent::AddToList(ComponentList& list, TGuiComponent* child, const std::string& ownerName,
                                        TGuiComponent* parent) {
    // On a null child or a name already taken, the result is null and the list does not take
    // ownership, so the child stays the caller's. Unnamed children never clash.
    if (!child) return nullptr;
    const std::string name = child->getName();
    if (!name.empty() && FindInList(list, name)) {
        std::printf("application::Component \"%s\" already exists in module \"%s\".\n", name.c_str(),
                    ownerName.c_str());
        return nullptr;
    }
    // The parent is set before the mark and load, so the mark climbs to the ancestors. A failed
    // load is only printed: the child stays in the list and is returned.
    child->setParent(parent);
    list.emplace_back(child);
    child->MarkChanged();
    if (child->load() != 0)
        std::printf("application::load() error for %s while adding on \"%s\".\n", name.c_str(), ownerName.c_str());
    return child;
}

int TGuiComponent::RemoveFromList(ComponentList& list, TGuiComponent* child, bool deleteInstance,
                                  const std::string& ownerName) {
    auto at = FindInList(list, child);
    if (at == list.end()) return 0;
    std::printf("application::Dropping component %s from %s\n", child->getName().c_str(), ownerName.c_str());
    // Marked while the child is still alive and linked to its parent, since erase destroys it
    // unless it was released.
    child->MarkChanged();
    if (!deleteInstance) (void)at->release();  // back to the caller
    list.erase(at);
    return 1;
}

TGuiComponent* TGuiComponent::FindInList(const ComponentList& list, const std::string& name) {
    if (name.empty()) return nullptr;
    for (const auto& entry : list)
        if (entry->getName() == name) return entry.get();
    return nullptr;
}

TGuiComponent::ComponentList::iterator TGuiComponent::FindInList(ComponentList& list, const TGuiComponent* child) {
    if (!child) return list.end();
    return std::find_if(list.begin(), list.end(), [child](const auto& entry) { return entry.get() == child; });
}

int TGuiComponent::MoveInList(ComponentList& list, TGuiComponent* child, bool toFront) {
    auto at = FindInList(list, child);
    if (at == list.end()) return 0;
    // Children are drawn in list order, so the end of the list is the front of the screen. The
    // splice relinks the node without touching ownership, and child stays valid.
    list.splice(toFront ? list.end() : list.begin(), list, at);
    child->MarkChanged();
    return 1;
}

TGuiComponent* TGuiComponent::AddComponent(TGuiComponent* child) {
    return AddToList(GuiComponentList, child, mName, this);
}

int TGuiComponent::RemoveComponent(TGuiComponent* child, bool deleteInstance) {
    return RemoveFromList(GuiComponentList, child, deleteInstance, mName);
}

int TGuiComponent::RemoveComponent(const std::string& name, bool deleteInstance) {
    // An unknown or empty name yields null, for which the other overload returns 0.
    return RemoveComponent(FindComponentByName(name), deleteInstance);
}

TGuiComponent* TGuiComponent::FindComponentByName(const std::string& name) const {
    return FindInList(GuiComponentList, name);
}

int TGuiComponent::FindComponent(const TGuiComponent* child) const {
    if (!child) return 0;
    for (const auto& entry : GuiComponentList)
        if (entry.get() == child) return 1;
    return 0;
}

int TGuiComponent::BringComponentToFront(TGuiComponent* child) { return MoveInList(GuiComponentList, child, true); }

int TGuiComponent::SendComponentToBack(TGuiComponent* child) { return MoveInList(GuiComponentList, child, false); }
