#pragma once
// An image of the GUI library layer and the process-wide cache of images by
// name. Images enter the cache through the installed ImageLoader; the cache
// counts references and deletes an image when its last reference goes.
//
// Threads: no lock; draw thread only. The display installs no loader, so
// every lookup fails (once per name: a failed name is remembered as null).

#include <set>
#include <string>

#include "velk-sdl2/TMappedData.h"

namespace gcn {

class ImageLoader;

class Image {
public:
    Image() = default;
    virtual ~Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    virtual void free() = 0;
    virtual int getWidth() const = 0;
    virtual int getHeight() const = 0;
    virtual unsigned getPixel(int x, int y) = 0;
    virtual void putPixel(int x, int y, unsigned colour) = 0;
    virtual void convertToDisplayFormat() = 0;
    virtual void setBlendMode(int mode) = 0;
    virtual int getBlendMode() const = 0;

    // The cached image of Name (joined to MyUtils::ImageDir()), loaded on
    // first use, with its reference count raised; null when it cannot load.
    static Image* GetImage(const std::string& Name, bool convertToDisplayFormat, int blendMode);
    // -1 for null; otherwise the count, raised unless the image is going.
    static int incRef(Image* image);
    // Lowers the count; at 0 the image leaves the cache and is deleted.
    // Always -1.
    static int decRef(Image* image);
    // One decRef for every cached image.
    static void DestroyImages();

    // Through the installed loader; throws gcn::Exception without one.
    static Image* load(const std::string& filename, bool convertToDisplayFormat, int blendMode);
    static void setImageLoader(ImageLoader* imageLoader) { mImageLoader = imageLoader; }
    static ImageLoader* getImageLoader() { return mImageLoader; }

    // The cache. A name that failed to load stays known as failed, so it is
    // neither tried nor reported again.
    class StaticImageLoader : public TMappedData<Image*> {
    public:
        Image* Get(const std::string& Name, bool convertToDisplayFormat, int blendMode);
        // Erases every entry that holds image.
        void Remove(Image* image);
        void Destroy();

    protected:
        Image* CreateNew(const std::string& Name) override;

    private:
        bool loadConvertToDisplayFormat = false;
        int loadBlendMode = 0;
        std::set<std::string> mFailed;
    };

    // A negative count marks an image being destroyed.
    int ReferenceCount = 0;

    static StaticImageLoader loader;

private:
    static ImageLoader* mImageLoader;
};

// The text-image lookup of the language texts (registered by the program with
// TLangMessages::SetImgMessageLoader): GetImage (name, display format, blend 1).
void* GetMessageImage(const std::string& Name);

}  // namespace gcn
