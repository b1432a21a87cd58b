/*
 * Scales 4-byte pixels bilinearly, optionally turned by 180 degrees, and can redo just a part of
 * the picture. Resize comes first: it works out, for each destination column and row, the two
 * source pixels to blend and their weight, and everything else reads those tables. DestinationOf
 * maps a changed source area to the pixels it affects, SourceFor maps a destination area to the
 * source it needs, and Copy fills that area. The tables are in unturned coordinates, so turned
 * rectangles are turned back before a lookup.
 */
#include "velk-sdl2/TScaledCopy.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace velk_sdl2 {

void TScaledCopy::Resize(int srcW, int srcH, int dstW, int dstH) {
    mSrcW = std::max(srcW, 0);
    mSrcH = std::max(srcH, 0);
    mDstW = std::max(dstW, 0);
    mDstH = std::max(dstH, 0);
    MakeTaps(mSrcW, mDstW, mColumns);
    MakeTaps(mSrcH, mDstH, mRows);
}

void TScaledCopy::MakeTaps(int src, int dst, std::vector<TTap>& taps) {
    taps.assign(static_cast<std::size_t>(src > 0 ? dst : 0), TTap{0, 0, 0});
    for (int i = 0; i < static_cast<int>(taps.size()); ++i) {
        // Pixel centres meet: position (i + 1/2) * src / dst - 1/2, in 1/65536.
        const Sint64 num = (2 * static_cast<Sint64>(i) + 1) * src - dst;
        // Scaling 4 to 2, i = 0 gives num 2 and pos 32768: pixel 0 with weight 128 of 256 towards
        // pixel 1. Scaling 2 to 4, i = 0 gives num -2, which lies before the first centre and is
        // held at 0.
        Sint64 pos = num * 65536 / (2 * static_cast<Sint64>(dst));
        if (num < 0) pos = 0;
        int first = static_cast<int>(pos >> 16);
        int weight = static_cast<int>((pos & 0xFFFF) >> 8);
        // At the last source pixel there is no right neighbour, so both taps name that pixel and
        // nothing is read past the edge.
        if (first >= src - 1) {
            first = src - 1;
            weight = 0;
        }
        taps[static_cast<std::size_t>(i)] = TTap{first, std::min(first + 1, src - 1), weight};
    }
}

void TScaledCopy::Span(const std::vector<TTap>& taps, int a, int b, int* lo, int* hi) {
    // Taps only move forward, so the touching ones are contiguous.
    const auto begin = std::find_if(taps.begin(), taps.end(), [a](const TTap& t) { return t.second >= a; });
    // The range is half open. With taps (0,1) and (2,3), a change of pixel 1 alone (a = 1, b = 2)
    // gives 0 to 1, the first tap only.
    const auto end = std::find_if(begin, taps.end(), [b](const TTap& t) { return t.first >= b; });
    *lo = static_cast<int>(begin - taps.begin());
    *hi = static_cast<int>(end - taps.begin());
}

namespace {

// The rectangle turned 180 degrees within a w x h area.
SDL_Rect Turn(const SDL_Rect& r, int w, int h) { return SDL_Rect{w - r.x - r.w, h - r.y - r.h, r.w, r.h}; }

}  // namespace

SDL_Rect TScaledCopy::DestinationOf(const SDL_Rect& changed, bool turned) const {
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    Span(mColumns, changed.x, changed.x + changed.w, &x0, &x1);
    Span(mRows, changed.y, changed.y + changed.h, &y0, &y1);
    // The size test is needed besides the span test: an empty change at a = b = 1 still falls
    // inside tap (0,1) and would give a non-empty span.
    if (changed.w <= 0 || changed.h <= 0 || x1 <= x0 || y1 <= y0) return SDL_Rect{0, 0, 0, 0};
    const SDL_Rect straight{x0, y0, x1 - x0, y1 - y0};
    return turned ? Turn(straight, mDstW, mDstH) : straight;
}

SDL_Rect TScaledCopy::SourceFor(const SDL_Rect& destination, bool turned) const {
    SDL_Rect d = turned ? Turn(destination, mDstW, mDstH) : destination;
    const SDL_Rect all{0, 0, mDstW, mDstH};
    if (!SDL_IntersectRect(&d, &all, &d)) return SDL_Rect{0, 0, 0, 0};
    const TTap& left = mColumns[static_cast<std::size_t>(d.x)];
    const TTap& right = mColumns[static_cast<std::size_t>(d.x + d.w - 1)];
    const TTap& top = mRows[static_cast<std::size_t>(d.y)];
    const TTap& bottom = mRows[static_cast<std::size_t>(d.y + d.h - 1)];
    // Taps never move backwards, so the first and last ones bound all the source pixels in
    // between.
    return SDL_Rect{left.first, top.first, right.second - left.first + 1, bottom.second - top.first + 1};
}

namespace {

// The four bytes of a pixel, one to each 16-bit lane, in memory order.
inline Uint64 Spread(Uint32 p) {
    // For example 0x44332211 becomes 0x0044003300220011, which leaves each channel eight spare
    // bits for the multiplication.
    Uint64 x = p;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
    return (x | (x << 8)) & 0x00FF00FF00FF00FFull;
}

}  // namespace

const Uint16* TScaledCopy::ScaledRow(const Uint8* src, int srcPitch, int srcX, int srcY, int row, int x0, int w,
                                     bool turned) {
    for (int slot = 0; slot < 2; ++slot)
        if (mScaledRow[slot] == row) return mScaled[slot].data();
    // The slot not holding the other row of the pair in use.
    const int slot = mNextSlot;
    mNextSlot ^= 1;
    std::vector<Uint16>& out = mScaled[slot];
    out.resize(static_cast<std::size_t>(w) * 4);
    mScaledRow[slot] = row;
    const Uint8* line = src + static_cast<std::ptrdiff_t>(row - srcY) * srcPitch;
    for (int i = 0; i < w; ++i) {
        const TTap& column = mColumns[static_cast<std::size_t>(x0 + i)];
        Uint32 a = 0, b = 0;
        std::memcpy(&a, line + static_cast<std::ptrdiff_t>(column.first - srcX) * 4, 4);
        std::memcpy(&b, line + static_cast<std::ptrdiff_t>(column.second - srcX) * 4, 4);
        // The weights add up to 256 and 0x80 per lane rounds to nearest; the largest lane is 255 *
        // 256 + 128 = 65408, so nothing carries into its neighbour.
        const Uint64 wx = static_cast<Uint64>(column.weight);
        // Four channels at once: each lane stays under 65536.
        const Uint64 mixed =
            ((Spread(a) * (256 - wx) + Spread(b) * wx + 0x0080008000800080ull) >> 8) & 0x00FF00FF00FF00FFull;
        const int at = turned ? w - 1 - i : i;
        std::memcpy(&out[static_cast<std::size_t>(at) * 4], &mixed, 8);
    }
    return out.data();
}

void TScaledCopy::Copy(const Uint8* src, int srcPitch, Uint8* dst, int dstPitch, const SDL_Rect& destination,
                       bool turned) {
    // src points at the top left pixel of SourceFor(destination, turned), and dst at the top left
    // of destination even when clipping shrinks the area.
    SDL_Rect d = turned ? Turn(destination, mDstW, mDstH) : destination;
    const SDL_Rect all{0, 0, mDstW, mDstH};
    if (!SDL_IntersectRect(&d, &all, &d)) return;
    const SDL_Rect s = SourceFor(d, false);
    // Rows kept from an earlier call may have other pixels, another width or direction; -1 matches
    // no row and forces them to be scaled again.
    mScaledRow[0] = mScaledRow[1] = -1;
    const SDL_Rect window = turned ? Turn(d, mDstW, mDstH) : d;
    const std::size_t n = static_cast<std::size_t>(d.w) * 4;
    for (int y = d.y; y < d.y + d.h; ++y) {
        // Horizontal first (each source row once), then the vertical blend
        // of the two rows, a plain loop the compiler vectorises.
        const TTap& row = mRows[static_cast<std::size_t>(y)];
        const Uint16* upper = ScaledRow(src, srcPitch, s.x, s.y, row.first, d.x, d.w, turned);
        // The lower row must not overwrite the buffer that upper points to. Going from rows 0 and
        // 1 to rows 1 and 2, row 1 is reused and row 2 replaces row 0.
        mNextSlot = mScaledRow[0] == row.first ? 1 : 0;
        const Uint16* lower = ScaledRow(src, srcPitch, s.x, s.y, row.second, d.x, d.w, turned);
        const unsigned wy = static_cast<unsigned>(row.weight);
        const int outY = turned ? mDstH - 1 - y : y;
        Uint8* out = dst + static_cast<std::ptrdiff_t>(outY - destination.y) * dstPitch +
                     static_cast<std::ptrdiff_t>(window.x - destination.x) * 4;
        // With upper 10, lower 20 and weight 64 this is (1920 + 1280 + 128) >> 8 = 13, the rounded
        // 12.5.
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<Uint8>((upper[i] * (256 - wy) + lower[i] * wy + 128) >> 8);
    }
}

}  // namespace velk_sdl2
