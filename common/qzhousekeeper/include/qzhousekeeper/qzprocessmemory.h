// The process's memory figures as the housekeeper reports them, read from /proc/self/status: the resident set
// now (VmRSS) and the largest it has been (VmHWM), in bytes.
#pragma once

#include <cstdint>
#include <istream>

struct QZProcessMemory {
  uint64_t current = 0;  // VmRSS
  uint64_t peak = 0;     // VmHWM
};

// Reads the figures from a status text in the /proc/<pid>/status form ("VmRSS:\t   1234 kB" lines). False
// when either line is missing or unreadable.
bool ParseProcessMemory(std::istream& status, QZProcessMemory* figures);
// The figures of this process. False (errno set) when /proc/self/status cannot be read.
bool ReadProcessMemory(QZProcessMemory* figures);
