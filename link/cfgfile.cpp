// The settings file: read whole into a caller's buffer, written back whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "SettingsFolder.h"
#include "utilityfunctions.h"

static void set_text(char* buffer, int size, const char* text)
{
    std::snprintf(buffer, static_cast<size_t>(size), "%s", text);
}

int rdCfgFile(char* buffer, int size)
{
    std::ifstream file(settings_file_path());
    buffer[0] = '\0';
    // A folder in place of the file opens on Linux but fails the first read.
    if (!file.is_open() || (file.peek(), file.bad())) {
        set_text(buffer, size, "Unable to open file\n");
        return 0;
    }
    std::stringstream whole;
    whole << file.rdbuf();
    const std::string content = whole.str();

    // Every line, the empty one after a final line end included, gets a line
    // feed; the one too many is taken off at the end, so the text equals the
    // file whether or not it ends with a line end.
    size_t used = 0;
    size_t start = 0;
    for (;;) {
        size_t end = content.find('\n', start);
        const bool last = end == std::string::npos;
        if (last)
            end = content.size();
        const size_t length = end - start;
        if (used + length + 2 > static_cast<size_t>(size)) {
            set_text(buffer, size, "File too big\n");
            return 0;
        }
        const size_t kept = length < CFG_LINE_MAX ? length : CFG_LINE_MAX;
        std::memcpy(buffer + used, content.data() + start, kept);
        used += kept;
        buffer[used++] = '\n';
        buffer[used] = '\0';
        if (last)
            break;
        start = end + 1;
    }
    buffer[used - 1] = '\0';
    return 1;
}

// The reader adds one line feed too many before it takes it off again, so
// a text it can read back leaves room for that and the terminating zero.
bool cfg_text_fits(const char* text)
{
    return std::strlen(text) + 2 <= CFG_BUFFER_SIZE;
}

// The file holds the last port and every login profile, so it is replaced
// through a temporary file and a rename: a full disk or a crash mid-write
// leaves the old file as it was, never a truncated one. A text the reader
// could not take back is never written: the file would become unreadable,
// and with it the port line, service mode and every profile.
int wrCfgFile(const char* text)
{
    if (!cfg_text_fits(text))
        return 0;
    const std::string path = settings_file_path();
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0)
        return 1;

    // A file that exists keeps its mode; a new one keeps the 0600 mkstemp
    // gives it, since the profiles' keys are in it.
    struct stat old{};
    if (stat(path.c_str(), &old) == 0)
        fchmod(fd, old.st_mode & 07777);

    const size_t length = std::strlen(text);
    size_t done = 0;
    bool ok = true;
    while (done < length) {
        ssize_t n = write(fd, text + done, length - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (ok && fsync(fd) != 0)
        ok = false;
    if (close(fd) != 0)
        ok = false;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0)
        unlink(temp.c_str());
    return 1;
}
