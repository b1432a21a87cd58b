/*
 * Keeps images by name and counts their users. GetImage asks the static loader's Get, which
 * refuses names known as failed and otherwise looks the name up; CreateNew loads through the
 * installed ImageLoader and turns a gcn::Exception into null. Each GetImage that returns an image
 * needs one matching decRef, and the last one deletes the image.
 */
#include "guisan/Image.h"

#include <climits>
#include <cstdio>
#include <vector>

#include "guisan/Exception.h"
#include "guisan/ImageLoader.h"
#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/logman.h"

namespace gcn {

Image::StaticImageLoader Image::loader;
ImageLoader* Image::mImageLoader = nullptr;

Image* Image::GetImage(const std::string& Name, bool convertToDisplayFormat, int blendMode) {
    Image* image = loader.Get(Name, convertToDisplayFormat, blendMode);
    incRef(image);
    return image;
}

int Image::incRef(Image* image) {
    if (!image) return -1;
    if (image->ReferenceCount >= 0) ++image->ReferenceCount;
    return image->ReferenceCount;
}

int Image::decRef(Image* image) {
    if (!image || image->ReferenceCount == INT_MIN) return -1;
    --image->ReferenceCount;
    if (image->ReferenceCount > 0) return -1;
    // Marked before Remove and delete, so an incRef or decRef made meanwhile, from a destructor
    // for instance, neither revives the image nor deletes it twice.
    image->ReferenceCount = INT_MIN;
    loader.Remove(image);
    delete image;
    return -1;
}

void Image::DestroyImages() {
    loader.Destroy();
}

Image* Image::load(const std::string& filename, bool convertToDisplayFormat, int blendMode) {
    if (!mImageLoader) throw Exception("Trying to load an image but no image loader is set.", "load", __FILE__, 137);
    return mImageLoader->load(filename, convertToDisplayFormat, blendMode);
}

Image* Image::StaticImageLoader::Get(const std::string& Name, bool convertToDisplayFormat, int blendMode) {
    if (mFailed.count(Name)) return nullptr;
    // CreateNew takes only the name, so the options travel to it in these two members.
    loadConvertToDisplayFormat = convertToDisplayFormat;
    loadBlendMode = blendMode;
    Image* image = GetData(Name);
    // Remembered by name alone: a later call with other options, or after a loader is installed,
    // still gets null.
    if (!image) mFailed.insert(Name);
    return image;
}

Image* Image::StaticImageLoader::CreateNew(const std::string& Name) {
    try {
        return Image::load(MyUtils::ImageDir() + Name, loadConvertToDisplayFormat, loadBlendMode);
    } catch (const Exception& e) {
        std::printf("IMAGE LOAD ERROR! File %s%s failed to load due to: %s\n", MyUtils::ImageDir().c_str(),
                    Name.c_str(), e.getMessage().c_str());
        std::fflush(stdout);
        // The failure is cached, so this is the name's only line.
        velk_sdl2::logman::WriteLog(velk_sdl2::LT_ERROR, 0, "Image %s%s did not load: %s", MyUtils::ImageDir().c_str(),
                                    Name.c_str(), e.getMessage().c_str());
        return nullptr;
    }
}

void Image::StaticImageLoader::Remove(Image* image) {
    mMappedData.remove_if([image](const Element& e) { return e.Data == image; });
}

void Image::StaticImageLoader::Destroy() {
    // decRef removes entries meanwhile, so walk a copy.
    std::vector<Image*> images;
    for (const Element& e : mMappedData) images.push_back(e.Data);
    // Drops one reference per entry: an image at 1 is deleted, one at 2 stays cached at 1. Failed
    // names stay remembered.
    for (Image* image : images) decRef(image);
}

void* GetMessageImage(const std::string& Name) {
    return Image::GetImage(Name, true, 1);
}

}  // namespace gcn
