// The settings file: read into a caller's buffer, written back whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "SettingsFolder.h"
#include "utilityfunctions.h"

static long system_read(int fd, void* buffer, size_t size)
{
    return static_cast<long>(read(fd, buffer, size));
}

static CfgReadCall cfg_read = system_read;

void cfg_set_read(CfgReadCall call)
{
    cfg_read = call ? call : system_read;
}

static void set_text(char* buffer, int size, const char* text)
{
    std::snprintf(buffer, static_cast<size_t>(size), "%s", text);
}

// Reads as a line reader would, a block at a time, and stops at the first
// line that does not fit or once CFG_READ_MAX bytes are behind it: lines of
// zero bytes, which keep nothing, cannot make it read a file of any size.
// A read that fails ends the reading with nothing: the text up to it is not
// the file, and a caller that wrote it back would lose the rest.
int rdCfgFile(char* buffer, int size, std::string* reason)
{
    buffer[0] = '\0';
    if (reason)
        reason->clear();
    const int fd = open(settings_file_path().c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st{};
    // A folder in place of the file would open but never read.
    if (fd < 0 || fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        set_text(buffer, size, "Unable to open file\n");
        return 0;
    }

    // Every line, the empty one after a final line end included, gets a line
    // feed; the one too many is taken off at the end, so the text equals the
    // file whether or not it ends with a line end.
    const size_t limit = static_cast<size_t>(size);
    size_t used = 0;       // text kept before the current line
    size_t lineRaw = 0;    // the current line's length in the file
    size_t lineKept = 0;   // of it, what is kept
    // The line is measured uncut, and checked as it grows: a line without
    // end is refused as soon as it cannot fit.
    auto fits = [&] { return used + lineRaw + 2 <= limit; };
    // One character of a line, or its line feed; false once the text cannot
    // fit.
    auto take = [&](char c) {
        if (c != '\n')
            lineRaw++;
        if (!fits())
            return false;
        if (c == '\n') {
            buffer[used + lineKept] = '\n';
            used += lineKept + 1;
            buffer[used] = '\0';
            lineRaw = lineKept = 0;
        } else if (c != '\0' && lineKept < CFG_LINE_MAX) {
            // A zero byte would end the text for every later reader, and
            // the next write would drop all that follows it: it is left out.
            buffer[used + lineKept++] = c;
        }
        return true;
    };
    // Written in text mode on Windows, the file has CR LF line ends; any
    // other CR belongs to its line (a user name may hold one). So a CR is
    // held until the next byte, which may come with the next block, says
    // which it is.
    bool heldCR = false;
    char block[4096];
    size_t readTotal = 0;
    int readError = 0;
    bool tooBig = false;
    while (!tooBig) {
        const long n = cfg_read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            readError = errno;
        if (n <= 0)
            break;
        readTotal += static_cast<size_t>(n);
        tooBig = readTotal > CFG_READ_MAX;
        for (long i = 0; i < n && !tooBig; i++) {
            const char c = block[i];
            if (heldCR && c != '\n')
                tooBig = !take('\r');
            heldCR = c == '\r';
            if (!heldCR && !tooBig)
                tooBig = !take(c);
        }
    }
    close(fd);
    if (readError != 0) {
        buffer[0] = '\0';
        if (reason)
            *reason = std::strerror(readError);
        return 0;
    }
    // A CR that ends the file ends no line.
    if (heldCR && !tooBig)
        tooBig = !take('\r');
    // The last line (empty after a final line end) with its line feed.
    if (tooBig || !fits()) {
        set_text(buffer, size, "File too big\n");
        return 0;
    }
    used += lineKept;
    buffer[used] = '\0';
    return 1;
}

// The reader adds one line feed too many before it takes it off again, so
// a text it can read back leaves room for that and the terminating zero.
bool cfg_text_fits(const char* text)
{
    return std::strlen(text) + 2 <= CFG_BUFFER_SIZE;
}

static int write_failed(std::string* reason, const char* why)
{
    if (reason)
        *reason = why;
    return 0;
}

// The file holds the last port and every login profile, so it is replaced
// through a temporary file and a rename: a full disk or a crash mid-write
// leaves the old file as it was, never a truncated one. A text the reader
// could not take back is never written: the file would become unreadable,
// and with it the port line, service mode and every profile.
int wrCfgFile(const char* text, std::string* reason)
{
    if (!cfg_text_fits(text))
        return write_failed(reason, "The text is too long for the settings file.");
    const std::string path = settings_file_path();
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0)
        return write_failed(reason, std::strerror(errno));

    // A file that exists keeps its mode; a new one keeps the 0600 mkstemp
    // gives it, since the profiles' keys are in it.
    struct stat old{};
    if (stat(path.c_str(), &old) == 0)
        fchmod(fd, old.st_mode & 07777);

    const size_t length = std::strlen(text);
    size_t done = 0;
    int error = 0;
    while (done < length) {
        ssize_t n = write(fd, text + done, length - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        unlink(temp.c_str());
        return write_failed(reason, std::strerror(error));
    }
    return 1;
}

bool has_service_marker(const char* text, const char* marker)
{
    const char* at = std::strchr(text, '@');
    return at && std::strncmp(at, marker, std::strlen(marker)) == 0;
}
