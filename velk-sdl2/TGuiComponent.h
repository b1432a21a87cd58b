#pragma once
// The base of everything drawn on the screen. A component copies the source
// rectangle of its target texture to its destination rectangle, with an
// angle and an alpha, and owns an ordered list of children that are placed
// relative to it and drawn over it with its alpha applied on top of theirs.
//
// Threads: draw and drawLogic run on the draw thread under the application's
// draw mutex; mainLogic runs on the main thread while the main loop holds the
// same mutex, so the two never overlap. Components have no lock of their own;
// other threads reach them only through deferred calls.
//
// Change marks: the GUI module presents a frame only when something on the
// screen changed. A component marks itself (MarkChanged) when what it shows
// changes: geometry, alpha, visibility, its picture, a running animation.
// Setting the same value again is no change. The screen-wide flag is atomic,
// so a reader thread may mark a new picture too (MarkScreenChanged).

#include <SDL_render.h>

#include <atomic>
#include <list>
#include <memory>
#include <string>

#include "velk-sdl2/TAnimation.h"

class TGuiComponent {
public:
    using ComponentList = std::list<std::unique_ptr<TGuiComponent>>;

    // The renderer argument is not kept: drawing always uses GetRenderer().
    TGuiComponent(SDL_Renderer* renderer, int x, int y, int width, int height, std::string name);
    // Deletes every child in list order.
    virtual ~TGuiComponent();
    TGuiComponent(const TGuiComponent&) = delete;
    TGuiComponent& operator=(const TGuiComponent&) = delete;

    // Called once when added to a parent or to the GUI module; non-zero is
    // reported by the adder, the component stays added.
    virtual int load() { return 0; }
    // Draws this component, then its visible children in list order.
    virtual void draw();
    // Per-frame logic before drawing (draw thread): the fade, then the
    // visible children.
    virtual void drawLogic();
    // Per-frame logic on the main thread: every child, visible or not.
    virtual void mainLogic();
    // For a child x and y are also stored as its position in the parent.
    virtual void setX(int x);
    virtual void setY(int y);
    virtual void setWidth(int width);
    virtual void setHeight(int height);
    virtual void setAngle(double angle);
    virtual void setAlpha(int alpha);
    // The destination rectangle, as 16-bit values.
    virtual Sint16 getX() const { return static_cast<Sint16>(mDestRect.x); }
    virtual Sint16 getY() const { return static_cast<Sint16>(mDestRect.y); }
    virtual Sint16 getWidth() const { return static_cast<Sint16>(mDestRect.w); }
    virtual Sint16 getHeight() const { return static_cast<Sint16>(mDestRect.h); }
    virtual double getAngle() const { return mAngle; }
    virtual SDL_Rect getSrcRect() const { return mSrcRect; }
    virtual void setSrcRect(SDL_Rect rect);
    virtual SDL_Rect getDestRect() const { return mDestRect; }
    // Through setX, setY, setWidth and setHeight, in that order.
    virtual void setDestRect(SDL_Rect rect);
    // The target of moveToDestPos; the direction on each axis is fixed here.
    virtual void setDestPos(int x, int y);
    virtual void onShow() {}
    virtual void onHide() {}
    virtual void OnFadeOutStart();
    virtual void OnFadeOutEnd();
    virtual void OnFadeInStart();
    virtual void OnFadeInEnd();

    // The GUI module's renderer (or the test renderer when one is set).
    SDL_Renderer* GetRenderer() const;

    std::string getName() const { return mName; }
    TGuiComponent* getParent() const { return mpParent; }
    // Sets the pointer only.
    void setParent(TGuiComponent* parent) { mpParent = parent; }
    bool isVisible() const { return mVisible; }
    int alpha() const { return mAlpha; }
    SDL_Texture* GetTargetTexture() const { return mpTargetTexture; }

    // Hooks run only on a change; _setVisible changes the flag silently.
    void Show();
    void Hide();
    void _setVisible(bool visible);

    // Fades over 500 ms; a fade in one direction turns back without a jump.
    void fadeIn();
    void fadeOut();

    // 0 none, 1 alpha blending, 2 additive, 3 modulate. setBlendMode ignores
    // other numbers; getBlendMode gives 0 without a texture, -1 for a mode
    // outside the four.
    void setBlendMode(int mode);
    int getBlendMode() const;

    // One 5-pixel step towards the target position, or back towards the
    // home position. They never stop by themselves: the caller decides.
    void moveToDestPos();
    void moveFromDestPos();

    // Takes ownership and returns child; null (ownership stays with the
    // caller) for null or a second child of the same non-empty name.
    TGuiComponent* AddComponent(TGuiComponent* child);
    // 1 when child was a child: deleted when asked, else handed back to the
    // caller (its parent pointer stays). 0 otherwise, silently.
    int RemoveComponent(TGuiComponent* child, bool deleteInstance);
    int RemoveComponent(const std::string& name, bool deleteInstance);
    // The first child of that name; null for an empty name.
    TGuiComponent* FindComponentByName(const std::string& name) const;
    int FindComponent(const TGuiComponent* child) const;
    // Drawn last (on top) or first (under the others); 0 for a stranger.
    int BringComponentToFront(TGuiComponent* child);
    int SendComponentToBack(TGuiComponent* child);

    // ---- Operations on a list of owned components, shared with the GUI
    // module (ownerName names the list's owner in the messages; parent is set
    // on added components, null for top-level ones) ----
    static TGuiComponent* AddToList(ComponentList& list, TGuiComponent* child, const std::string& ownerName,
                                    TGuiComponent* parent);
    static int RemoveFromList(ComponentList& list, TGuiComponent* child, bool deleteInstance,
                              const std::string& ownerName);
    static TGuiComponent* FindInList(const ComponentList& list, const std::string& name);
    static ComponentList::iterator FindInList(ComponentList& list, const TGuiComponent* child);
    // Moves child to the end (front) or the start (back); 0 for a stranger.
    static int MoveInList(ComponentList& list, TGuiComponent* child, bool toFront);

    // The blend mode in the numbering above of SDL's mode; -1 outside.
    static int BlendModeNumber(SDL_BlendMode mode);
    // Draws child with its alpha scaled by parentAlpha (restored afterwards);
    // an exception from it is dropped, so drawing goes on with the next one.
    static void DrawScaled(TGuiComponent& child, int parentAlpha);

    // ---- Change marks ----
    // What this component shows changed: the next frame is presented (when
    // the component and its parents are visible) and the parents' composed
    // layers are composed again. Draw thread, or the main loop's logic.
    void MarkChanged();
    // Only pixels inside this component's destination rectangle changed
    // (what it showed there before and what it shows now, such as a
    // video's new picture): the frame may redraw just that rectangle, with
    // everything under and over it.
    void MarkRectChanged();
    // Only pixels inside area changed, in the coordinates this component
    // draws in (those of its destination rectangle): the area must hold what
    // was drawn before and what is drawn now.
    void MarkAreaChanged(const SDL_Rect& area);
    // Something on the screen changed; any thread.
    static void MarkScreenChanged();
    // Only the rectangle (screen coordinates) changed; any thread.
    static void MarkScreenRectChanged(const SDL_Rect& rect);
    // Changed rectangles of the screen: apart ones stay apart, so a frame
    // redraws a video's picture and a far turning wheel without the screen
    // between them; overlapping ones, or two whose union covers no more
    // than both, become their union; at most kMaxRects.
    struct TScreenDamage {
        static constexpr int kMaxRects = 4;
        SDL_Rect Rects[kMaxRects]{};
        int Count = 0;
        void Add(const SDL_Rect& rect);
    };
    // What changed since the previous call, once: nothing, only the
    // rectangles stored in *damage, or the whole screen.
    enum class TScreenChange { None, Rect, Whole };
    static TScreenChange TakeScreenChange(TScreenDamage* damage);
    // Whether anything changed since the previous call (the whole screen
    // or a rectangle), once.
    static bool TakeScreenChanged();
    // While one lives on this thread, marks are dropped: for changes that
    // are undone before anyone sees them (a parent's alpha lent to a child
    // for one draw) or that only carry out a change already marked.
    class TQuietChanges {
    public:
        TQuietChanges();
        ~TQuietChanges();
        TQuietChanges(const TQuietChanges&) = delete;
        TQuietChanges& operator=(const TQuietChanges&) = delete;
    };
    // This component or one of its children changed since ClearChanged.
    bool HasChanged() const { return mChanged; }
    void ClearChanged() { mChanged = false; }

    // ---- Test hooks ----
    // A renderer returned by GetRenderer instead of the GUI module's (null
    // restores the module's). Set before drawing, from the drawing thread.
    static void TEST_SetRenderer(SDL_Renderer* renderer);

protected:
    // Sets the changed flag of this component and its parents; true when
    // they are all visible (the change shows).
    bool MarkSelfAndParents();
    // Where this component's children's drawn coordinates start on the
    // screen: a component that draws its children into its own picture at
    // its origin gives its position.
    virtual SDL_Point ChildrenOrigin() const { return {0, 0}; }
    // Where everything this component and its children draw lies (drawing
    // coordinates), when that is known without drawing; false otherwise.
    // Showing, hiding or fading such a component marks only that area.
    virtual bool KnownArea(SDL_Rect* /*area*/) const { return false; }
    // Marks the known area, or else the whole screen.
    void MarkKnownAreaChanged();
    void drawLogicChildren();
    void mainLogicChildren();
    // Starts the fade animation forwards or reversed, continuing from its
    // current value when it is still running at now.
    void StartFade(bool reverse, long now);

    bool mFadingOut = false;
    bool mFadingIn = false;
    int mOrigPosX;
    int mOrigPosY;
    TGuiComponent* mpParent = nullptr;  // not owned
    ComponentList GuiComponentList;     // drawing order: later ones on top
    TAnimation mFadeAnimation;
    SDL_Texture* mpTargetTexture = nullptr;  // created and owned by subclasses
    int mTargetTextureBlendMode = 1;
    SDL_Rect mSrcRect;
    SDL_Rect mDestRect;
    double mAngle = 0.0;
    bool mVisible = true;
    int mAlpha = 255;
    int mDestPosX;
    int mDestPosY;
    bool mIncreaseX = false;
    bool mIncreaseY = false;
    std::string mName;
    // Set by MarkChanged on the component and its parents; draw thread, or
    // the main loop's logic (the draw mutex keeps the two apart).
    bool mChanged = true;

    static constexpr int kFadeMs = 500;
    static constexpr int kMoveStep = 5;
};
