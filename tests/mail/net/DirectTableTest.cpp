#include "mail/net/DirectTable.h"

#include <gtest/gtest.h>

namespace harbolinth {
namespace {

TEST(DirectTableTest, AddressesUnderTheirMaskAndNamesAtLabelBoundaries) {
    DirectTable table;
    table.AddList("10.0.0.0/8, 192.168.1.0/255.255.255.0,172.16.5.5, *.corp.test, .lan,"
                  "!mail.skip.test, skip.test");
    struct Case {
        const char* host;
        bool direct;
    };
    const Case cases[] = {
        {"10.200.3.4", true},         {"11.0.0.1", false},
        {"192.168.1.77", true},       {"192.168.2.1", false},
        {"172.16.5.5", true},         {"172.16.5.6", false},
        {"corp.test", true},          {"mail.CORP.test", true},
        {"badcorp.test", false},      {"printer.lan", true},
        {"lan", true},                {"mail.skip.test", false},  // negated, and first
        {"other.skip.test", true},    {"example.test", false},
    };
    for (const Case& c : cases) EXPECT_EQ(table.IsDirect(c.host), c.direct) << c.host;
}

TEST(DirectTableTest, RepeatedListsDoNotFillTheTable) {
    DirectTable table;
    for (int run = 0; run < 1000; ++run) table.AddList("10.0.0.0/8,*.corp.test");
    EXPECT_EQ(table.Size(), 2u);
}

TEST(DirectTableTest, InvalidEntriesAreSkippedAndTheCapacityHolds) {
    DirectTable table;
    table.AddList("10.0.0.0/33, 10.0.0.0/abc, bad/name, , !, host.test");
    EXPECT_EQ(table.Size(), 1u);
    std::string many;
    for (int i = 0; i < 300; ++i) many += "h" + std::to_string(i) + ".test,";
    table.AddList(many);
    EXPECT_EQ(table.Size(), DirectTable::kCapacity);
    EXPECT_TRUE(table.IsDirect("h0.test"));
    EXPECT_FALSE(table.IsDirect("h299.test"));
}

}  // namespace
}  // namespace harbolinth
