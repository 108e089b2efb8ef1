/*
 * Checks ShellPathCache's two-way mapping between file-system paths and store paths. Mounted files
 * go under the computer node by mount name, or through 文件系统 when no named mount holds them. Store
 * paths map back segment by segment, unknown segments are taken literally, and dot segments or
 * NULs are refused. A last test shows the drive turns such paths away before anything on disk is
 * touched.
 */
#include <gtest/gtest.h>

#include "store/ItemBuffer.h"
#include "tests/store/local/LocalDriveFixture.h"

namespace harbolinth {
namespace {

class ShellPathCacheTest : public LocalDriveFixture {};

TEST_F(ShellPathCacheTest, MountedFilesRoundTripThroughTheComputerNode) {
    Write(mount_ + "/a.txt", "mounted bytes");
    Write(mount_ + "/top/deeper/f.txt");
    Write(otherMount_ + "/b.txt");
    Write(base_ + "/elsewhere/x.txt");
    const auto cache = BuildCache();
    ASSERT_EQ(cache->ComputerName(), u"计算机");

    struct Case {
        std::string path;
        std::string storePath;
    };
    // Each case must round-trip: the file-system path maps to the store path and back again.
    const Case cases[] = {
        {mount_ + "/a.txt", "/计算机/data/a.txt"},
        {mount_ + "/top/deeper/f.txt", "/计算机/data/top/deeper/f.txt"},  // "deeper" is literal
        {mount_, "/计算机/data/"},
        // A second mount of the same name cannot be named; the path goes through "/".
        {otherMount_ + "/b.txt", "/计算机/文件系统" + otherMount_ + "/b.txt"},
        {base_ + "/elsewhere/x.txt", "/计算机/文件系统" + base_ + "/elsewhere/x.txt"},
    };
    for (const Case& c : cases) {
        const std::u16string storePath = cache->MapFileSystemPath(U(c.path));
        EXPECT_EQ(N(storePath), c.storePath);
        EXPECT_EQ(N(cache->MapStorePath(storePath)), c.path) << c.storePath;
    }

    // And the drive reads the file through that store path.
    ITreeStoreRemote::Out call;
    // Five bytes at offset 8 of "mounted bytes" are "bytes".
    ASSERT_EQ(Drive().ReadItem(File(U("/计算机/data/a.txt")), 8, 5, call), S_OK);
    ASSERT_EQ(Finish(call), S_OK);
    auto buffer = call->TakePayload<ItemBuffer>();
    ASSERT_TRUE(buffer);
    EXPECT_EQ(std::string(buffer->bytes.begin(), buffer->bytes.end()), "bytes");
}

TEST_F(ShellPathCacheTest, NoCachedMountHoldingThePathGivesNothing) {
    // A one-line mount table listing only mount_, so no other mount can be mapped.
    const std::string onlyData =
        Write(base_ + "/mountinfo-data", "40 28 8:1 / " + mount_ + " rw - ext4 /dev/sdb1 rw\n");
    const auto cache = BuildCache(onlyData);
    EXPECT_EQ(N(cache->MapFileSystemPath(U(mount_ + "/x"))), "/计算机/data/x");
    // Paths outside the listed mount, relative paths and the empty path all map to an empty store
    // path.
    EXPECT_EQ(cache->MapFileSystemPath(U(base_ + "/elsewhere/x.txt")), u"");
    EXPECT_EQ(cache->MapFileSystemPath(u"relative/x.txt"), u"");
    EXPECT_EQ(cache->MapFileSystemPath(u""), u"");
}

TEST_F(ShellPathCacheTest, UnknownSegmentsAreTakenLiterally) {
    MakeFolder(home_ + "/a/b/c");
    MakeFolder(desktop_ + "/Foo");
    MakeFolder(desktop_ + "/foo");
    const auto cache = BuildCache();
    // late is created after the cache was built, yet it maps, because unknown segments are copied
    // as they are.
    MakeFolder(desktop_ + "/late");  // after the cache was built

    struct Case {
        std::string storePath;
        std::string path;
    };
    // An empty store path and / both mean the desktop, doubled slashes are skipped, and a trailing
    // slash is dropped from the result.
    const Case cases[] = {
        {"/", desktop_},
        {"", desktop_},
        {"/report.doc", desktop_ + "/report.doc"},
        {"/notcached/x/y.txt", desktop_ + "/notcached/x/y.txt"},
        {"/late/f.txt", desktop_ + "/late/f.txt"},
        {"/主文件夹/a/b/c/d.txt", home_ + "/a/b/c/d.txt"},  // a, b cached; c, d literal
        {"/文档/", documents_},
        {"/计算机/DATA/f", mount_ + "/f"},  // display names ignore case
        {"/foo/x", desktop_ + "/foo/x"},    // ... but the exact name wins
        {"/Foo/x", desktop_ + "/Foo/x"},
        {"//主文件夹//a/", home_ + "/a"},
        {"/计算机/", ""},               // the computer node has no path
        {"/计算机/nosuchdrive/x", ""},  // nor has anything under an unknown drive
    };
    for (const Case& c : cases) {
        EXPECT_EQ(N(cache->MapStorePath(U(c.storePath))), c.path) << c.storePath;
    }
}

TEST_F(ShellPathCacheTest, DotSegmentsAndNulAreRefused) {
    MakeFolder(desktop_ + "/a/b");
    const auto cache = BuildCache();
    // Each path holds a . or .. segment or a NUL; the last is built with an explicit length so its
    // embedded NUL is kept.
    const std::u16string refused[] = {
        u"/..", u"/../x.txt",          u"/a/../../etc/passwd",   u"/a/./b",
        u"/.",  u"/主文件夹/../../..", u"/计算机/文件系统/../x", std::u16string(u"/a\0b/x", 7),
    };
    for (const auto& storePath : refused) {
        // Resolve returns the result code and the path together. A refused path gives E_INVALIDARG
        // with an empty path, and MapStorePath gives an empty string.
        const ShellPathCache::Target target = cache->Resolve(storePath);
        EXPECT_EQ(target.result, E_INVALIDARG) << N(storePath);
        EXPECT_EQ(target.path, "");
        EXPECT_EQ(cache->MapStorePath(storePath), u"");
    }
    // Dots inside a name are just part of it.
    EXPECT_EQ(N(cache->MapStorePath(u"/a/..b/...")), desktop_ + "/a/..b/...");
}

TEST_F(ShellPathCacheTest, RefusedSegmentsReachNothingOnDisk) {
    const std::string victim = Write(home_ + "/victim.txt", "keep");
    const std::string above = MakeFolder(home_ + "/above");
    ITreeStoreRemote::Out call;

    // The start succeeds and Finish reports the refusal, so the check runs inside the call's work,
    // before any file is touched.
    ASSERT_EQ(Drive().DeleteItem(File(u"/../victim.txt"), call), S_OK);
    EXPECT_EQ(Finish(call), E_INVALIDARG);
    ASSERT_EQ(Drive().DeleteContainer(Folder(u"/../above/"), call), S_OK);
    EXPECT_EQ(Finish(call), E_INVALIDARG);
    ContainerInfo created;
    created.name = u"evil";
    ASSERT_EQ(Drive().CreateContainer(Folder(u"/../"), created, call), S_OK);
    EXPECT_EQ(Finish(call), E_INVALIDARG);
    EXPECT_EQ(ListContainers(u"/../").result, E_INVALIDARG);

    EXPECT_EQ(Read(victim), "keep");
    EXPECT_TRUE(Exists(above));
    EXPECT_FALSE(Exists(home_ + "/evil"));
}

}  // namespace
}  // namespace harbolinth
