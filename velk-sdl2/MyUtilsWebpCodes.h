#pragma once
// What a lossless WEBP's prefix codes cost libwebp before it decodes a pixel.
// A lossless picture (or a lossy one's lossless alpha plane) names, through
// its entropy image, how many groups of prefix codes it holds, up to 65,536;
// libwebp allocates a table of about 12 KB for every group up to the highest
// one named, so a few hundred kilobytes of file can cost gigabytes. The
// entropy image comes before the codes in the stream and is small (a pixel
// for each 4 x 4 block at most): it is read here, with the transforms'
// images before it, so the picture can be refused before libwebp runs.
//
// Any thread; reads only the bytes it is given.

#include <cstddef>
#include <cstdint>
#include <string>

namespace MyUtils {

// More code groups than this in one stream and a picture is refused: an
// encoder keeps its entropy image to a few thousand blocks at most (the
// pictures it writes here hold tens of groups), while each group's tables
// take a moment to build, so tens of thousands would keep the loading thread
// for seconds within the memory budget.
constexpr long long kMaxWebpCodeGroups = 4096;

struct TWebpCodeCost {
    long long groups = 0;  // the code groups libwebp allocates, over every lossless stream
    long long mostInAStream = 0;
    long long bytes = 0;   // their tables, in bytes
};

// The cost of every lossless stream of a whole WEBP file (a RIFF container or
// a bare lossless stream) whose picture is width x height; a lossy picture
// without a lossless alpha plane costs nothing. False when a stream is
// broken before its codes (libwebp would refuse it too), with the reason.
bool WebpCodeCost(const std::uint8_t* data, std::size_t size, int width, int height, TWebpCodeCost& cost,
                  std::string& reason);

}  // namespace MyUtils
