#pragma once
// What a live-view image's texture holds, read back against its memory copy.

#include "core/typedimage.h"
#include "gl/glimage.h"
#include "gl/sharedimage.h"

#include <algorithm>

/// The texture holds every pixel of the memory copy.
template <typename T> bool textureMatchesMemory(Quendrix::SharedImage& image)
{
    const auto* memory = dynamic_cast<const Quendrix::TypedImage<T>*>(image.memImageRaw());
    Quendrix::GlImage* texture = image.glImageRaw();
    if (!memory || !texture)
        return false;
    Quendrix::TypedImage<T> readBack(memory->type(), memory->width(), memory->height(), 1,
                                     memory->channels());
    if (!texture->download(readBack))
        return false;
    return std::equal(memory->pixels(), memory->pixels() + memory->elementCount(), readBack.pixels());
}
