#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/ItemInfo.h"

namespace harbolinth {

// Where the fetched parts of one download wait for its completion: a folder of their own in
// the account's private working folder ("Temp", mode 0700), never beside the destination,
// where anyone who may write to that folder could have put a link in their place. The
// folder is named after the destination and the stored file, so a retry or a resumed
// download finds the parts it already fetched, and a download of another stored file to the
// same place does not. Each part lies there decoded from its mail (a packed item's under
// its volume name, so the archiver reads the set where it lies); a part is there only once
// it is whole and checked, being written under a pending name first. The completion removes
// each part as it is used. The working folder's own clean-ups leave these folders alone;
// the login's clean-up and the download itself (completion, rollback) remove them.
class DownloadParts {
public:
    static constexpr std::string_view kFolderPrefix = ".harbolinth-parts-";

    DownloadParts(const std::string& workingFolder, const std::string& destination,
                  const ItemInfo& item);

    const std::string& Folder() const { return folder_; }
    // The decoded part, once whole.
    std::string PathOf(int32_t part) const;
    // The part while it is fetched and decoded.
    std::string PendingPathOf(int32_t part) const;

    // Makes the folder (0700) unless it is there already as a folder of its own; a link or
    // anything else in its place is an error. 0 or an errno.
    int Prepare() const;
    // Creates the empty pending file of part `part`, exclusively and without following a
    // link: a file left by an earlier attempt of this download is removed first. 0 or an
    // errno.
    int CreatePendingFile(int32_t part) const;
    // Whether part `part` is there, whole and checked (a retry does not fetch it again).
    bool HasPart(int32_t part) const;
    // A completion that used parts up and then failed leaves this mark: the next one keeps
    // every part until it is done, so it can be tried again as often as needed.
    bool KeepsParts() const;
    int KeepParts() const;
    // The pending file of part `part` becomes the part. 0 or an errno.
    int CommitPart(int32_t part) const;
    void RemovePending(int32_t part) const;
    // Removes the folder with every part in it. 0 (also when there was none) or an errno.
    int Remove() const;

    static bool IsPartsFolder(std::string_view name) { return name.starts_with(kFolderPrefix); }

private:
    std::string folder_;
    bool packed_;
};

}  // namespace harbolinth
