// Serves a simulated device on a pseudo-terminal: the tool opens the slave
// side (usually through the settings folder's ports/COM<n> link as its COM
// port, or sticks/<serial> as a radio stick), a background thread plays the
// device on the master side.
#pragma once
#include <atomic>
#include <string>
#include <thread>

#include "DongleModel.h"
#include "SimPeer.h"

namespace sim {

class SimPtyServer {
public:
    explicit SimPtyServer(SimPeer& model);
    ~SimPtyServer();
    SimPtyServer(const SimPtyServer&) = delete;
    SimPtyServer& operator=(const SimPtyServer&) = delete;

    // Opens the pseudo-terminal and starts serving; false with a reason when
    // that fails.
    bool start(std::string* error = nullptr);
    // Stops the thread, removes the port link and closes the terminal.
    // Safe to call more than once.
    void stop();
    bool running() const { return thread_.joinable(); }

    // e.g. "/dev/pts/4"; empty before start().
    const std::string& slavePath() const { return slavePath_; }

    // Makes <settingsDir>/ports/COM<n> a symbolic link to the slave, creating
    // the ports folder when needed and replacing an earlier link (never a
    // file that is no link). stop() removes it again.
    bool linkComPort(const std::string& settingsDir, int n, std::string* error = nullptr);
    // The same for <settingsDir>/sticks/<serial>: a radio stick.
    bool linkStick(const std::string& settingsDir, const std::string& serial, std::string* error = nullptr);
    const std::string& linkPath() const { return linkPath_; }

    // A begun frame is dropped after this much silence.
    static constexpr int FRAME_GAP_MS = 500;

private:
    void serve();
    bool sendPlan(const WirePlan& plan);
    bool pause(int ms);
    bool writeAll(const Bytes& bytes);
    void removeLink();
    bool linkAs(const std::string& settingsDir, const std::string& folder, const std::string& name,
                std::string* error);

    SimPeer& model_;
    int master_ = -1;
    int slave_ = -1; // held so the master never sees a hang-up
    std::string slavePath_;
    std::string linkPath_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace sim
