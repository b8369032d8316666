// The host declarations against the host's layout table: every row of the
// table is declared with its offset and size, and nothing is declared that
// the table does not list. (The compiler checks the declarations against the
// project's own list; this test checks that list against the table.)
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "HostApi.h"

namespace {

using Key = std::pair<std::string, std::string>;
using Value = std::pair<long, long>;  // offset, size

std::map<Key, Value> Declared() {
    std::map<Key, Value> rows;
#define KEVRA_LAYOUT_RECORD(record, size, align) rows[{#record, "(whole)"}] = {0, size};
#define KEVRA_LAYOUT_FIELD(record, field, offset, size) \
    rows[{#record, #field}] = {static_cast<long>(offsetof(record, field)), static_cast<long>(sizeof(record::field))};
#include "HostApiLayout.inc"
#undef KEVRA_LAYOUT_RECORD
#undef KEVRA_LAYOUT_FIELD
    return rows;
}

TEST(HostLayout, MatchesTheHostsTableRowForRow) {
    std::ifstream tsv(KEVRA_LAYOUT_TABLE);
    ASSERT_TRUE(tsv) << KEVRA_LAYOUT_TABLE;
    std::map<Key, Value> declared = Declared();
    std::string line;
    int rows = 0;
    while (std::getline(tsv, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::string record, field, offset, size;
        std::getline(in, record, '\t');
        std::getline(in, field, '\t');
        std::getline(in, offset, '\t');
        std::getline(in, size, '\t');
        auto it = declared.find({record, field});
        ASSERT_NE(it, declared.end()) << record << "::" << field << " is not declared";
        EXPECT_EQ(it->second.first, std::stol(offset)) << record << "::" << field;
        EXPECT_EQ(it->second.second, std::stol(size)) << record << "::" << field;
        declared.erase(it);
        ++rows;
    }
    EXPECT_GT(rows, 300);
    for (const auto &[key, value] : declared) ADD_FAILURE() << key.first << "::" << key.second << " is not in the table";
}

}  // namespace
