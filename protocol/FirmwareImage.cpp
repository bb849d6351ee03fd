/*
 * Loads an update image whole into memory. The path overload accepts only a regular file; the
 * stream overload sizes the image by seeking to the end, refuses empty or over-FW_IMAGE_MAX
 * images, then reads from the start.
 */
#include "FirmwareImage.h"

#include <fstream>

#include <sys/stat.h>

UpdateImageFile read_update_image(std::istream& in)
{
    UpdateImageFile image;
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    // A failed seek or tellg returns result UNREADABLE with size 0.
    if (!in || end < 0)
        return image;
    image.size = static_cast<uint64_t>(end);
    if (image.size == 0) {
        image.result = ImageRead::EMPTY;
        return image;
    }
    if (image.size > FW_IMAGE_MAX) {
        image.result = ImageRead::TOO_LARGE;
        return image;
    }
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[image.size]);
    in.seekg(0, std::ios::beg);
    in.read(reinterpret_cast<char*>(bytes.get()), static_cast<std::streamsize>(image.size));
    // A short read still returns UNREADABLE, but with size holding the stream's length.
    if (!in || static_cast<uint64_t>(in.gcount()) != image.size)
        return image;
    image.bytes = std::move(bytes);
    image.result = ImageRead::OK;
    return image;
}

UpdateImageFile read_update_image(const char* path)
{
    struct stat st;
    // Every refusal here returns a default image: UNREADABLE, size 0, no bytes.
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return UpdateImageFile();
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return UpdateImageFile();
    return read_update_image(file);
}
