#pragma once
// A horizontal ticker: child components laid side by side in the ticker's
// own texture, repeated to fill its width, scrolled element by element. Each
// element rests for the wait time, then moves by its width plus the spacing
// over its share of the scroll duration, shaped by a movement function.
//
// Threads: draw thread; the setters run on the draw thread or the main loop.
// No lock. The ticker owns its elements (as its children).

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "velk-sdl2/TGuiComponent.h"

class TScrollingComponent : public TGuiComponent {
public:
    enum ContentAlign { CENTER = 0, TOP = 1, BOTTOM = 2 };
    struct Content {
        TGuiComponent* component;  // owned as a child of the ticker
        ContentAlign alignment;
    };
    // (progress 0..1, duration in seconds) -> part of the width scrolled.
    using MovementFunction = std::function<float(float, float)>;
    static float defaultMovementFunction(float progress, float) { return progress; }

    TScrollingComponent(SDL_Renderer* pRenderer, int x, int y, int width, int height,
                        const std::string& ComponentName);
    ~TScrollingComponent() override;

    // Takes ownership; a negative or too large index appends.
    void AddContent(TGuiComponent* component, int index, ContentAlign alignment);
    void RemoveAllContents();
    TGuiComponent* ContentAt(int index) const;
    int NumberOfChildren() const { return static_cast<int>(mpContent.size()); }

    // Percent of the width per second; 0 stops the scrolling.
    void SetScrollSpeedRelative(float speed);
    // Pixels per second.
    void SetScrollSpeedFixed(float speed);
    void SetSpacingFixed(float pixels);
    void SetSpacingRelative(float percent);
    void SetPadding(int pixels) { mPadding = pixels; }
    void SetMovementFunction(MovementFunction function);
    // Seconds; negative stops the scrolling. With elements after the first
    // draw the change waits for the end of the current cycle.
    void SetWaitDuration(float seconds);
    void SetVisible(bool visible);

    void draw() override;
    // Scrolling content moves on every pass.
    void drawLogic() override;

    // ---- Read-only views, for tests ----
    int64_t TEST_ScrollDuration() const { return mScrollDuration; }
    int64_t TEST_WaitDuration() const { return mWaitDuration; }
    Uint64 TEST_WaitChangeAt() const { return mWaitChangeAt; }
    // The scroll offset at now (after the first draw).
    float TEST_Offset(Uint64 now) const { return Offset(now); }

private:
    float SpacingPixels() const;
    // An element's scroll time in ms; 0 when the width is 0.
    double ScrollTime(const Content& c) const;
    // The cycle length in whole ms, as the drawing walks it.
    int64_t CycleLength() const;
    float Offset(Uint64 now) const;

    float mSpacing = 100.0f;
    bool mIsRelativeSpacing = false;
    int mPadding = 0;
    int64_t mScrollDuration = 1000;
    int64_t mWaitDuration = 0;
    int64_t mWaitChange = 0;
    Uint64 mWaitChangeAt = 0;
    Uint64 mFirstDraw = 0;
    std::vector<Content> mpContent;
    MovementFunction fMovementFunction = defaultMovementFunction;
};
