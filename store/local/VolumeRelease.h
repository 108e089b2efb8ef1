#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace harbolinth {

// Frees the volumes of a download while 7-Zip unpacks them, so that the disk holds the
// growing result and not the whole set beside it as well.
//
// A 7z set is its signature header (in the first volume), the packed streams, and the
// headers at the end, whose start the signature header gives. 7-Zip opens every volume,
// reads the headers first and then the packed streams once, front to back. A volume that
// lies wholly before the headers and that 7-Zip has read to its end is therefore done
// with: it is emptied (which frees its blocks although 7-Zip still holds it open) and
// removed. The volume holding the headers' start and those after it stay until the end.
// Once any volume has gone, a failed unpack cannot be tried again from these files.
class VolumeRelease {
public:
    // The volumes in order, as 7-Zip is given them.
    explicit VolumeRelease(const std::vector<std::string>& volumes);

    // Looks at how far 7-Zip (pid) has read and frees what it is done with.
    void Check(pid_t pid);
    // How many volumes were freed.
    size_t ReleasedCount() const { return released_; }

private:
    struct Volume {
        std::string path;  // as /proc names it
        uint64_t size = 0;
        bool beforeHeaders = false;
        int fd = -1;  // 7-Zip's descriptor of it, once seen
    };

    // Looks up 7-Zip's descriptors of the volumes not yet freed; whether the next one to
    // free is among them.
    bool FindDescriptors(pid_t pid);

    std::vector<Volume> volumes_;
    size_t released_ = 0;  // the volumes before this one are gone
    bool stopped_ = false;  // a volume could not be freed: the rest stay
};

}  // namespace harbolinth
