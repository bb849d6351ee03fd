// Reading a firmware image: the whole file or nothing. A file that cannot be
// described in the 16-bit size of the start message, an empty one and one
// that comes short of its size while read are not taken.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "Bytes.h"
#include "TempConfig.h"
#include "Update.h"

namespace {

// A stream whose end lies further out than the bytes it gives: a file that
// shrank between sizing and reading, or failed half way.
class ShortStreamBuf : public std::streambuf {
public:
    ShortStreamBuf(std::string bytes, std::streamoff claimedSize) : bytes_(std::move(bytes)), claimed_(claimedSize)
    {
        setg(&bytes_[0], &bytes_[0], &bytes_[0] + bytes_.size());
    }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override
    {
        if (dir == std::ios_base::end && off == 0) {
            atEnd_ = true;
            return pos_type(claimed_);
        }
        if (dir == std::ios_base::cur && off == 0)
            return atEnd_ ? pos_type(claimed_) : pos_type(gptr() - eback());
        if (dir == std::ios_base::beg && off == 0) {
            atEnd_ = false;
            setg(&bytes_[0], &bytes_[0], &bytes_[0] + bytes_.size());
            return pos_type(0);
        }
        return pos_type(off_type(-1));
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode mode) override
    {
        return seekoff(off_type(pos), std::ios_base::beg, mode);
    }

private:
    std::string bytes_;
    std::streamoff claimed_;
    bool atEnd_ = false;
};

struct StreamCase {
    const char* name;
    size_t bytes;     // what the stream holds
    size_t claimed;   // where it says its end is
    ImageRead result;
};

TEST(UpdateImage, IsTakenWholeFromOneToSixtyFiveThousandFiveHundredThirtyFiveBytes)
{
    const StreamCase cases[] = {
        {"one byte", 1, 1, ImageRead::OK},
        {"one block", 192, 192, ImageRead::OK},
        {"the largest image", 65535, 65535, ImageRead::OK},
        {"empty", 0, 0, ImageRead::EMPTY},
        {"one byte too large", 65536, 65536, ImageRead::TOO_LARGE},
        {"far too large", 10, 5000000000LL, ImageRead::TOO_LARGE},
        {"shrank while read", 1000, 1200, ImageRead::UNREADABLE},
        {"nothing left to read", 0, 400, ImageRead::UNREADABLE},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string content(c.bytes, '\0');
        for (size_t i = 0; i < c.bytes; i++)
            content[i] = static_cast<char>(i * 13 + 1);
        ShortStreamBuf buffer(content, static_cast<std::streamoff>(c.claimed));
        std::istream in(&buffer);
        const UpdateImageFile image = read_update_image(in);
        EXPECT_EQ(static_cast<int>(c.result), static_cast<int>(image.result));
        EXPECT_EQ(c.claimed, image.size);
        ASSERT_EQ(c.result == ImageRead::OK, image.bytes != nullptr);
        if (image.bytes) {
            EXPECT_EQ(content, std::string(reinterpret_cast<const char*>(image.bytes.get()), image.size));
        }
    }
}

TEST(UpdateImage, OnlyARegularFileIsOpened)
{
    TempConfig config;
    const std::string file = config.root() + "/image.bin";
    std::ofstream(file, std::ios::binary) << "firmware";
    const std::string fifo = config.root() + "/pipe";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    struct Case {
        const char* name;
        std::string path;
        ImageRead result;
    };
    const Case cases[] = {
        {"regular file", file, ImageRead::OK},
        {"missing", config.root() + "/none.bin", ImageRead::UNREADABLE},
        {"a folder", config.root(), ImageRead::UNREADABLE},
        // Opening a pipe for reading would wait for a writer, with the window frozen.
        {"a pipe", fifo, ImageRead::UNREADABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateImageFile image = read_update_image(c.path.c_str());
        EXPECT_EQ(static_cast<int>(c.result), static_cast<int>(image.result));
    }
    const UpdateImageFile image = read_update_image(file.c_str());
    ASSERT_NE(nullptr, image.bytes);
    EXPECT_EQ("firmware", std::string(reinterpret_cast<const char*>(image.bytes.get()), image.size));
}

} // namespace
