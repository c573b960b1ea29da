#pragma once
// Control side of the scripted OpenNI2 test driver. The driver library is loaded by the OpenNI2
// runtime from its driver folder; a test executable links the same library, so both share one
// instance of the state below.
//
// Devices are listed once added until the test removes them (the runtime is told the device was
// unplugged). Frames are pushed by the test on its own thread and reach the runtime at once, only
// while the stream runs.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace QxTestDriver {

struct Mode
{
    int pixelFormat = 0;
    int width = 0;
    int height = 0;
    int fps = 0;
};

struct DeviceScript
{
    std::string uri;
    std::string vendor = "Quendrix";
    std::string name = "Test camera";
    bool depthSensor = true;
    bool colorSensor = true;
    std::vector<Mode> depthModes{{101, 640, 480, 30}, {100, 640, 480, 30}, {101, 320, 240, 30}};
    std::vector<Mode> colorModes{{200, 640, 480, 30}, {200, 320, 240, 30}};
    bool openable = true;
    bool depthStreamCreatable = true;
    bool colorStreamCreatable = true;
    bool acceptSync = true;
    bool acceptRegistration = true;
    bool acceptVideoModes = true;
    bool startable = true; ///< false: starting a stream fails
    /// Colour-camera properties (100 auto white balance, 101 auto exposure, 102 exposure,
    /// 103 gain) with their start values; the colour stream supports exactly these.
    std::map<int, int> colorProperties{{100, 1}, {101, 1}, {102, 40}, {103, 100}};
    std::set<int> refusedWrites; ///< writes fail
    std::set<int> ignoredWrites; ///< writes succeed but change nothing
    std::set<int> unreadable;    ///< reads fail
};

struct DeviceStatus
{
    bool known = false;
    bool removed = false; ///< unplugged by removeDevice
    int openCount = 0;    ///< driver-side opens not yet closed
    bool syncEnabled = false;
    int registration = 0;
    bool depthStream = false, colorStream = false;
    bool depthStarted = false, colorStarted = false;
    Mode depthMode, colorMode;
    int depthMirroring = -1, colorMirroring = -1; ///< -1 until written
    std::map<int, int> colorProperties;
    /// Every write of a colour-camera property that reached the driver, refused ones included.
    std::vector<std::pair<int, int>> colorWrites;
};

/// Lists a device (at once when the runtime is initialised, otherwise at its initialisation).
/// Adding a URI again after its removal plugs in a fresh device.
void addDevice(const DeviceScript& device);

/// Unplugs a listed device: the runtime drops it from its list and it can no longer be opened.
/// Close its sensors first. Its last status stays readable. False for a URI not listed.
bool removeDevice(const std::string& uri);

/// Delivers one frame on a running stream in the stream's mode; values beyond the given ones
/// are 0. pixelFormat other than 0 replaces the frame's reported pixel format. The frame index
/// counts per stream from 1 unless given. False when the stream does not run.
bool pushDepth(const std::string& uri, std::uint64_t timestamp, const std::vector<std::uint16_t>& values,
               int pixelFormat = 0, int frameIndex = -1);
bool pushColor(const std::string& uri, std::uint64_t timestamp, const std::vector<std::uint8_t>& rgb,
               int pixelFormat = 0, int frameIndex = -1);

DeviceStatus status(const std::string& uri);

/// True once the OpenNI2 runtime has created the driver from its driver folder.
bool loadedByRuntime();

} // namespace QxTestDriver
