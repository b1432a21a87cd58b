#pragma once
// What a concrete image type must provide to fill the named image cache.

#include <string>

namespace gcn {

class Image;

class ImageLoader {
public:
    virtual ~ImageLoader() = default;
    // A new image the caller owns; throws gcn::Exception when it cannot load.
    virtual Image* load(const std::string& filename, bool convertToDisplayFormat, int blendMode) = 0;
};

}  // namespace gcn
