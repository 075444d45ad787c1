// Logs of the raw datagram stream: the record format, the ownship track points a scan of a log
// yields, and the file-handle helpers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A log is a plain sequence of records, little-endian: an 8-byte signed delay before the record
// in microseconds, a 4-byte length n, then the n bytes of one datagram as received.
constexpr int kLogRecordHeaderSize = 12;
constexpr int32_t kMaxLogRecordLength = 2000;
constexpr int kLogReadBufferSize = 2048;
// Logs are "<folder>/plovex<k>.log" for k from 1 to this.
constexpr int kLogSlots = 40;
// A log continues in a new file once it holds this many bytes (8 MiB).
constexpr uint32_t kLogRollOverSize = 0x800001;
// Replay waits are capped at this and skipped below kReplayMinWaitUs (microseconds).
constexpr int64_t kReplayMaxWaitUs = 5000000;
constexpr int64_t kReplayMinWaitUs = 2000;

// "<folder>/plovex<k>.log".
std::string LogFilePath(const std::string& folder, int k);

// One ownship position from a log: degrees, north and east positive; altitude in feet.
struct DataLogPoint {
    float latitude = 0;
    float longitude = 0;
    int32_t altitude = 0;
};

// The result of a track scan. The scan only lowers the minima and raises the maxima; the
// caller chooses their starting values.
struct DataLogPoints {
    std::vector<DataLogPoint> points;
    float minLatitude = 0;
    float minLongitude = 0;
    float maxLatitude = 0;
    float maxLongitude = 0;
};

// Each transfers size bytes as one item and stores size in *done when it was transferred
// whole, else 0 and returns false; the last argument is ignored.
bool WriteFile(FILE* file, const void* buffer, unsigned int size, unsigned long* done, void*);
bool ReadFile(FILE* file, void* buffer, unsigned int size, unsigned long* done, void*);
// Closes the stream.
bool CloseHandle(FILE* file);
