// A time zone for the tests of code that reads local time: in UTC local and
// universal time agree, and a mix-up of the two would pass unseen. The zone
// is set for the object's lifetime; the one in place before comes back.
#pragma once
#include <cstdlib>
#include <ctime>
#include <string>

// Central European time with its summer time, as a POSIX rule: no time zone
// database needed. In May it is UTC + 2.
constexpr const char* kCentralEuropeanZone = "CET-1CEST,M3.5.0,M10.5.0/3";

class LocalZone {
public:
    explicit LocalZone(const char* zone = kCentralEuropeanZone)
    {
        if (const char* old = std::getenv("TZ")) {
            hadZone_ = true;
            oldZone_ = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~LocalZone()
    {
        if (hadZone_)
            setenv("TZ", oldZone_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    bool hadZone_ = false;
    std::string oldZone_;
};
