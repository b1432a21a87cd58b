/*
 * Runs a row of components through a window as a repeating ticker. The position is not stored but
 * worked out from the clock: Offset takes the time since mFirstDraw within one cycle, in which
 * each content first waits and then moves on by its width plus spacing. draw lays the contents out
 * from that offset on the ticker's own texture, repeating them until the width is filled, and
 * copies the result to the screen. A new waiting time is held back until the running cycle ends,
 * so that nothing jumps.
 */
#include "components/TScrollingComponent.h"

#include <algorithm>
#include <cmath>

#include "velk-sdl2/TAppGuiModule.h"
#include "velk-sdl2/TClock.h"

namespace {
// Durations are kept within a day so that no conversion can overflow.
constexpr double kMaxMs = 86400000.0;

// ms within a day either way; not a number counts as 0.
int64_t ClampMs(double ms) {
    return std::isnan(ms) ? 0 : static_cast<int64_t>(std::clamp(ms, -kMaxMs, kMaxMs));
}
}  // namespace

TScrollingComponent::TScrollingComponent(SDL_Renderer* pRenderer, int x, int y, int width, int height,
                                         const std::string& ComponentName)
    : TGuiComponent(pRenderer, x, y, width, height, ComponentName) {
    mpTargetTexture = velk_sdl2::TAppGuiModule::CreateLayer(nullptr, width, height, 1, 0, 0, 0, 32);
}

TScrollingComponent::~TScrollingComponent() {
    if (mpTargetTexture) SDL_DestroyTexture(mpTargetTexture);
    mpTargetTexture = nullptr;
}

void TScrollingComponent::AddContent(TGuiComponent* component, int index, ContentAlign alignment) {
    if (!AddComponent(component)) return;
    // Placed in the ticker's own texture, not relative to the ticker.
    component->setParent(nullptr);
    const Content c{component, alignment};
    if (index < 0 || index >= NumberOfChildren())
        mpContent.push_back(c);
    else
        mpContent.insert(mpContent.begin() + index, c);
}

void TScrollingComponent::RemoveAllContents() {
    for (const Content& c : mpContent) RemoveComponent(c.component, true);
    mpContent.clear();
}

TGuiComponent* TScrollingComponent::ContentAt(int index) const {
    // The index is checked against NumberOfChildren but used on mpContent, so the two must stay
    // equally long.
    return index >= 0 && index < NumberOfChildren() ? mpContent[index].component : nullptr;
}

void TScrollingComponent::SetScrollSpeedRelative(float speed) {
    // No speed: nothing scrolls (a zero duration), rather than 100000 / 0.
    const double ms = speed == 0.0f ? 0.0 : std::roundf(100000.0f / speed);
    mScrollDuration = ClampMs(ms);
}

void TScrollingComponent::SetScrollSpeedFixed(float speed) {
    const int width = mDestRect.w;
    // Converts pixels per second to the relative scale: at width 500, speed 100 becomes 20, which
    // gives 5000 ms for 500 pixels.
    SetScrollSpeedRelative(width == 0 ? 0.0f : 100.0f * speed / width);
}

void TScrollingComponent::SetSpacingFixed(float pixels) {
    mSpacing = pixels;
    mIsRelativeSpacing = false;
}

void TScrollingComponent::SetSpacingRelative(float percent) {
    mSpacing = percent;
    mIsRelativeSpacing = true;
}

void TScrollingComponent::SetMovementFunction(MovementFunction function) {
    // An empty function is replaced by the default, so Offset can call it untested.
    fMovementFunction = function ? std::move(function) : MovementFunction(defaultMovementFunction);
}

float TScrollingComponent::SpacingPixels() const {
    return mIsRelativeSpacing ? mSpacing * mDestRect.w * 0.01f : mSpacing;
}

double TScrollingComponent::ScrollTime(const Content& c) const {
    const int W = mDestRect.w;
    if (W == 0) return 0.0;
    // Scales the time for a full width to this content's share: at width 500 and 5000 ms, a
    // content of 150 with spacing 50 takes 200 * 5000 / 500 = 2000 ms.
    const double d = (c.component->getWidth() + SpacingPixels()) * static_cast<double>(std::llabs(mScrollDuration)) / W;
    return std::isnan(d) ? 0.0 : std::clamp(d, -kMaxMs, kMaxMs);
}

int64_t TScrollingComponent::CycleLength() const {
    int64_t length = 0;
    // Truncated for each content, just as Offset advances its start, so the parts add up to
    // exactly one cycle.
    for (const Content& c : mpContent) length += static_cast<int64_t>(mWaitDuration + ScrollTime(c));
    return length;
}

void TScrollingComponent::SetWaitDuration(float seconds) {
    const int64_t w = ClampMs(std::roundf(1000.0f * seconds));
    if (mpContent.empty()) {
        mWaitDuration = w;
        mWaitChangeAt = 0;
        return;
    }
    // Any negative time becomes -1, which stops the scrolling, since Offset moves only when the
    // wait is at least 0.
    const int64_t wait = seconds < 0 ? -1 : w;
    const int64_t L = CycleLength();
    if (mFirstDraw == 0 || L <= 0) {
        mWaitDuration = wait;
        return;
    }
    // Deferred to the end of the current cycle, as the drawing counts it.
    const Uint64 now = velk_sdl2::GetClock().GetTicks();
    // With a cycle of 5000, a first draw at 10000 and now at 17000, one cycle is complete, so the
    // change falls due at 10000 + 2 * 5000 = 20000.
    const int64_t cycles = static_cast<int64_t>(now - mFirstDraw) / L;
    mWaitChange = wait;
    mWaitChangeAt = mFirstDraw + static_cast<Uint64>((cycles + 1) * L);
    // 0 stands for no change pending, so a due time may not be 0.
    if (mWaitChangeAt == 0) mWaitChangeAt = 1;
}

void TScrollingComponent::SetVisible(bool visible) {
    for (const Content& c : mpContent) c.component->_setVisible(visible);
    _setVisible(visible);
}

float TScrollingComponent::Offset(Uint64 now) const {
    float offset = 0.0f;
    const int64_t L = CycleLength();
    if (mWaitDuration >= 0 && L > 0 && mScrollDuration != 0) {
        const int64_t t = static_cast<int64_t>(now - mFirstDraw) % L;
        const float s = SpacingPixels();
        int64_t start = 0;
        for (const Content& c : mpContent) {
            const double d = ScrollTime(c);
            const float step = c.component->getWidth() + s;
            // Contents already passed add their whole step. With waits of 1000, a first scroll of
            // 2000 and a step of 200, t = 3500 passes the first content (3000) and finds the
            // second still waiting, so the offset is 200.
            if (t - start >= mWaitDuration + d) {
                offset += step;
                start += static_cast<int64_t>(mWaitDuration + d);
            } else {
                if (t - start > mWaitDuration)
                    offset += fMovementFunction(static_cast<float>((t - start - mWaitDuration) / d),
                                                static_cast<float>(std::fabs(0.001 * d))) *
                              step;
                break;
            }
        }
    }
    if (mScrollDuration < 0) offset = -offset;
    return offset + mPadding;
}

void TScrollingComponent::drawLogic() {
    // The offset depends on the time alone, so every pass with contents needs a redraw.
    if (!mpContent.empty()) MarkChanged();
    TGuiComponent::drawLogic();
}

void TScrollingComponent::draw() {
    if (mpContent.empty() || !mpTargetTexture || !mVisible) return;
    SDL_Rect dest = mDestRect;
    if (mpParent) {
        dest.x = mpParent->getX() + mOrigPosX;
        dest.y = mpParent->getY() + mOrigPosY;
    }
    // Placing the elements on the scroll's own layer is this drawing itself.
    TQuietChanges quiet;
    const Uint64 now = velk_sdl2::GetClock().GetTicks();
    if (mFirstDraw == 0) mFirstDraw = now;
    if (mWaitChangeAt != 0 && now >= mWaitChangeAt) {
        // The new cycle starts at the planned moment, not at now, so a late draw loses no time.
        mFirstDraw = mWaitChangeAt;
        mWaitDuration = mWaitChange;
        mWaitChangeAt = 0;
    }
    const int W = mDestRect.w, H = mDestRect.h;
    const float s = SpacingPixels();
    SDL_Renderer* renderer = GetRenderer();
    // Target and draw colour belong to the shared renderer, so both are saved and put back.
    // Clearing with alpha 0 leaves the gaps between contents transparent.
    SDL_Texture* previous = SDL_GetRenderTarget(renderer);
    SDL_SetRenderTarget(renderer, mpTargetTexture);
    Uint8 r, g, b, a;
    SDL_GetRenderDrawColor(renderer, &r, &g, &b, &a);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 0);
    SDL_RenderClear(renderer);
    SDL_SetRenderDrawColor(renderer, r, g, b, a);
    float x = std::roundf(std::clamp(Offset(now), -1.0e7f, 1.0e7f));
    // Elements that take no room would never fill the width: one pass then.
    float cycleWidth = 0.0f;
    for (const Content& c : mpContent) cycleWidth += c.component->getWidth() + s;
    const size_t limit = cycleWidth > 0.0f ? 100000 : mpContent.size();
    for (size_t i = 0; x < W && i < limit; ++i) {
        const Content& c = mpContent[i % mpContent.size()];
        TGuiComponent& e = *c.component;
        const int ew = e.getWidth(), eh = e.getHeight();
        // Contents wholly left of the window are skipped but still advance x. One component may be
        // drawn several times in a pass, so its position is set right before each draw.
        if (x + ew > 0) {
            e.setX(static_cast<int>(x));
            e.setY(c.alignment == TOP ? 0 : c.alignment == BOTTOM ? H - eh : (H - eh) / 2);
            if (e.isVisible()) e.draw();
        }
        x += ew + s;
    }
    SDL_SetRenderTarget(renderer, previous);
    SDL_SetTextureAlphaMod(mpTargetTexture, static_cast<Uint8>(mAlpha));
    SDL_RenderCopy(renderer, mpTargetTexture, nullptr, &dest);
}
