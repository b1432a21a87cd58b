#pragma once
// A swipe record carried by pointer in an SDL user event and shared by
// reference count. The creator holds the first reference; the last decRef
// deletes the record.

#include <cstdint>

namespace MyUtils {

class TSwipeData {
public:
    struct Point {
        int x = 0;
        int y = 0;
    };
    struct Vector {
        double x = 0.0;
        double y = 0.0;
    };

    TSwipeData(int direction, int startX, int startY, int posX, int posY, int relDiffX, int relDiffY,
               int startDiffX, int startDiffY, double speed, double velocityX, double velocityY)
        : Direction(direction),
          StartPos{startX, startY},
          Position{posX, posY},
          RelativeDiff{relDiffX, relDiffY},
          StartDiff{startDiffX, startDiffY},
          Speed(speed),
          Velocity{velocityX, velocityY} {}

    TSwipeData(const TSwipeData&) = delete;
    TSwipeData& operator=(const TSwipeData&) = delete;

    void incRef() { ++ReferenceCounter; }
    // Deletes the record when this was the last reference.
    void decRef();

    int Direction;
    Point StartPos;
    Point Position;
    Point RelativeDiff;
    Point StartDiff;
    double Speed;
    Vector Velocity;
    uint32_t StartTS = 0;
    uint32_t EndTS = 0;

private:
    ~TSwipeData() = default;  // only decRef deletes

    // Touched only on the thread that processes SDL events.
    unsigned ReferenceCounter = 1;
};

}  // namespace MyUtils
