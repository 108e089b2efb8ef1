#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transfer/JobStore.h"

namespace harbolinth {

class DirectoryJob;
class FileJob;

// Job files in "<data folder>/<account>/Jobs": one "<family>.jsf" per family and one
// "<family>.<job>.jsk" per job, each a packed little-endian record written whole. The
// family's password field is enciphered with a key stream keyed by the passphrase.
class BinaryFileJobStore : public JobStore {
public:
    static constexpr uint32_t kFamilyRecordSize = 1364;
    static constexpr uint32_t kDirectoryJobRecordSize = 1610;
    static constexpr uint32_t kFileJobHeaderSize = 2417;
    static constexpr size_t kTextField = 261;  // characters, zero included

    // dataFolder holds one folder per account; passphrase keys the password field.
    BinaryFileJobStore(std::string dataFolder, std::string passphrase);

    void Open(const std::string& accountFolderName) override;
    void Load(FamilyMap& families, TreeStore* mailboxStore, TreeStore* localStore) override;
    void SaveFamily(const JobFamily& family) override;
    void SaveJob(const Job& job) override;
    void RemoveFamily(int32_t familyId) override;
    void RemoveJob(int32_t familyId, int32_t jobId) override;

    const std::string& JobsFolder() const { return jobsFolder_; }

    std::vector<uint8_t> FamilyRecord(const JobFamily& family) const;
    static std::vector<uint8_t> DirectoryJobRecord(const DirectoryJob& job);
    static std::vector<uint8_t> FileJobRecord(const FileJob& job);

private:
    std::string FamilyPath(int32_t familyId) const;
    std::string JobPath(int32_t familyId, int32_t jobId) const;
    void LoadFamily(const std::string& name, FamilyMap& families, TreeStore* mailboxStore,
                    TreeStore* localStore);
    void LoadJob(const std::string& name, FamilyMap& families);
    void Cipher(uint8_t* field, bool encrypt) const;

    std::string dataFolder_;
    std::string passphrase_;
    std::string jobsFolder_;
};

}  // namespace harbolinth
