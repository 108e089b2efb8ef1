#pragma once

#include <cstdint>
#include <string>

#include "store/ItemInfo.h"
#include "store/ResultCodes.h"
#include "store/local/DownloadParts.h"
#include "store/local/LocalTransferSettings.h"

namespace harbolinth {

class AsyncResult;

// Turns the fetched parts of a download into the destination. Each part lies decoded in the
// download's own folder in the working folder (DownloadParts); a packed item's volumes are
// extracted from there with the archiver, a plain item's parts are joined; the result is
// built in a hidden folder beside the destination and moved into place only once it is
// whole, with the item's time already on it.
//
// So that the disk never holds the file twice, each part goes as soon as it is used: a
// plain item's once it is joined, a packed item's volumes while 7-Zip reads past them
// (VolumeRelease). A completion that fails after that (but for a cancel or a name in the
// way) marks the parts folder so that the next one keeps every part until it is done; the
// next one finds parts missing (E_PARTS_MISSING), and the job fetches them again.
//
// Nothing the user did not choose to replace is replaced: without overwrite an existing
// destination, or inside a folder an existing file of the same name, gives 0x80070050 and
// nothing is moved (the final moves never replace, so a file that appears meanwhile is kept
// as well); with overwrite such files are replaced. A folder is never replaced by a file or
// a file by a folder (0x80070050 either way).
//
// The user may decline the password prompt: the download then ends without a destination
// and without its part files, which Run reports as success. Anything that does not produce
// the destination otherwise is a failure: a missing part file (E_PARTS_MISSING), the
// archiver's codes, an archive that holds more than one thing at its top (kArchiveDamaged),
// a whole file that does not match the SHA-256 its mails carry (E_CONTENT_MISMATCH; items
// without hashes are taken as they come; each part was checked as it was fetched), E_ABORT
// when the call was aborted. The result takes the file's own time when the mails tell it,
// else the time it was stored.
class DownloadCompletion {
public:
    DownloadCompletion(const LocalTransferSettings& settings, const ItemInfo& item,
                       std::string destination, bool overwrite, AsyncResult& call);

    HRESULT Run();

    // Whether a download of item to destination may begin: E_FILE_EXISTS when something
    // is in the way that overwrite does not allow to replace. A folder already there is no
    // clash yet for a packed item, which may turn out to be a folder merged into it.
    static HRESULT CheckDestination(const std::string& destination, const ItemInfo& item,
                                    bool overwrite);

private:
    HRESULT Complete();
    HRESULT GatherParts(const std::string& staging);
    HRESULT Extract(const std::string& staging, bool& declined);
    bool AskPassword(std::string& password) const;
    HRESULT TakeResult(const std::string& staging, std::string& result) const;
    HRESULT Place(const std::string& result) const;
    HRESULT RemovePartFiles() const;
    bool Aborted() const;
    // Logs which content failed its hash; E_CONTENT_MISMATCH.
    HRESULT ContentMismatch(const std::string& what) const;
    uint64_t OwnTime() const;

    const LocalTransferSettings& settings_;
    const ItemInfo& item_;
    std::string destination_;
    bool overwrite_;
    DownloadParts parts_;
    AsyncResult& call_;
    // The whole file matched its hash before unpacking (a plain file, a folder's volumes).
    bool wholeFileVerified_ = false;
    // Parts are removed as soon as they are used (joined, or read by 7-Zip), so the disk
    // never holds the whole file twice; unless an earlier try failed after doing so.
    bool releasing_ = true;
    size_t released_ = 0;
};

}  // namespace harbolinth
