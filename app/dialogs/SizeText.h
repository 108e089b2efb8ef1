#pragma once

#include <QString>
#include <cstdint>

namespace harbolinth {

// A file size as the desktop writes it: bytes below 1024, then KB, MB, GB, TB of 1024 with
// three significant digits ("1000 字节", "1.50 KB", "12.3 MB", "512 GB").
class SizeText {
public:
    static QString Format(uint64_t bytes);
};

}  // namespace harbolinth
