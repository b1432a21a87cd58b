#pragma once
// Base of every named-action handler, and the kinds that decide on which
// thread a handler runs.

#include <atomic>
#include <string>

namespace velk_sdl2 {

// The kind of a handler, and the filter of a generated action.
enum ActionHandleType {
    ACTION_NORMAL = 0,       // main loop, with the draw mutex held
    ACTION_DRAW = 1,         // draw thread, each frame while running
    ACTION_THREAD_SAFE = 2,  // main loop without the draw mutex, and start-up
    ACTION_ASYNC = 3,        // a short-lived thread of its own per run
    ACTION_ANY = 4,          // as a filter: all four; refused as a kind
};

// True for the four kinds a handler can have (not ACTION_ANY).
inline bool IsActionKind(int kind) {
    return kind >= ACTION_NORMAL && kind < ACTION_ANY;
}

class TActionHandler {
public:
    enum TAHType {
        ahtExecuteOnce = 0,  // deleted by its action right after its first run
        ahtExecuteEndless = 1,
    };

    TActionHandler(void* UserData, TAHType HType) : UserData(UserData), HType(HType) {}
    virtual ~TActionHandler() = default;
    TActionHandler(const TActionHandler&) = delete;
    TActionHandler& operator=(const TActionHandler&) = delete;

    virtual void execute(std::string actionName, void* actionData) = 0;
    // What the handler belongs to, for unregistering by owner.
    virtual void* GetRelatedObject() { return UserData; }

    bool IsEnabled() const { return Enabled; }
    void Enable() { Enabled = true; }
    void Disable() { Enabled = false; }
    TAHType GetType() const { return HType; }
    void SetType(TAHType type) { HType = type; }

protected:
    void* UserData;
    // Switched by owners on any thread.
    std::atomic<bool> Enabled{true};
    TAHType HType;
};

}  // namespace velk_sdl2
