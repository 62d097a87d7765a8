// The script function table behind the exported pointer tarqDllTableAsync. The 32-bit
// build reads it as the host does, as raw bytes at the fixed offsets of 126-byte rows; the
// native build reads the same rows through the record's fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "host/standin.h"

namespace {

using standin::Host;
namespace export_name = standin::export_name;
namespace script_name = standin::script_name;

// One row of the table as the host sees it.
struct Row {
    std::string name;        // all 50 bytes of the field
    uintptr_t function = 0;  // the address, or 1 in the version row
    const char* category = nullptr;
    const char* hint = nullptr;
    int32_t paramCount = 0;
    std::string paramTypes;               // all 10 bytes
    std::string paramFlags;               // all 10 bytes
    std::vector<const char*> paramNames;  // all ten
    bool allZero = false;
};

#if ORV_HOST_LAYOUT
constexpr size_t kRowSize = 126;

uint32_t wordAt(const uint8_t* row, size_t offset) {
    const uint8_t* p = row + offset;
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

const char* textAt(const uint8_t* row, size_t offset) {
    return reinterpret_cast<const char*>(static_cast<uintptr_t>(wordAt(row, offset)));
}

Row readRow(const TarqFunctionEntry* table, size_t index) {
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(table) + index * kRowSize;
    Row row;
    row.name.assign(reinterpret_cast<const char*>(raw), 50);
    row.function = wordAt(raw, 50);
    row.category = textAt(raw, 54);
    row.hint = textAt(raw, 58);
    row.paramCount = static_cast<int32_t>(wordAt(raw, 62));
    row.paramTypes.assign(reinterpret_cast<const char*>(raw + 66), 10);
    row.paramFlags.assign(reinterpret_cast<const char*>(raw + 76), 10);
    for (size_t i = 0; i < 10; ++i) row.paramNames.push_back(textAt(raw, 86 + 4 * i));
    row.allZero = std::all_of(raw, raw + kRowSize, [](uint8_t byte) { return byte == 0; });
    return row;
}
#else
Row readRow(const TarqFunctionEntry* table, size_t index) {
    const TarqFunctionEntry& entry = table[index];
    Row row;
    row.name.assign(entry.name, sizeof entry.name);
    row.function = reinterpret_cast<uintptr_t>(entry.function);
    row.category = entry.category;
    row.hint = entry.hint;
    row.paramCount = entry.paramCount;
    row.paramTypes.assign(entry.paramTypes, sizeof entry.paramTypes);
    row.paramFlags.assign(entry.paramFlags, sizeof entry.paramFlags);
    const auto* raw = reinterpret_cast<const uint8_t*>(&entry);
    // Copied bytewise: in the packed record the names may sit misaligned.
    for (size_t i = 0; i < 10; ++i) {
        const char* name = nullptr;
        std::memcpy(&name, raw + offsetof(TarqFunctionEntry, paramNames) + i * sizeof name,
                    sizeof name);
        row.paramNames.push_back(name);
    }
    row.allZero = std::all_of(raw, raw + sizeof entry, [](uint8_t byte) { return byte == 0; });
    return row;
}
#endif

// `text` zero-filled to a field of `width` bytes.
std::string field(const char* text, size_t width) {
    std::string filled(text);
    filled.resize(width, '\0');
    return filled;
}

struct ExpectedRow {
    size_t index;
    const char* name;
    const char* export_name;  // the export whose address the row holds; null: the number 1
    const char* category;
    const char* hint;
    int32_t paramCount;
    const char* paramTypes;
    std::vector<const char*> paramNames;
};

void PrintTo(const ExpectedRow& row, std::ostream* os) {
    *os << "row " << row.index << " " << row.name;
}

class FunctionTableRow : public testing::TestWithParam<ExpectedRow> {};

TEST_P(FunctionTableRow, HoldsTheHostsFields) {
    const ExpectedRow& expected = GetParam();
    Host host;
    const Row row = readRow(host.module().functionTable(), expected.index);

    EXPECT_EQ(row.name, field(expected.name, 50));
    if (expected.export_name == nullptr) {
        EXPECT_EQ(row.function, 1u);
    } else {
        const void* exported = host.module().symbol(expected.export_name);
        ASSERT_NE(exported, nullptr) << expected.export_name;
        EXPECT_EQ(row.function, reinterpret_cast<uintptr_t>(exported));
    }
    ASSERT_NE(row.category, nullptr);
    ASSERT_NE(row.hint, nullptr);
    EXPECT_STREQ(row.category, expected.category);
    EXPECT_STREQ(row.hint, expected.hint);
    EXPECT_EQ(row.paramCount, expected.paramCount);
    EXPECT_EQ(row.paramTypes, field(expected.paramTypes, 10));
    EXPECT_EQ(row.paramFlags, std::string(10, '\0'));
    for (size_t i = 0; i < row.paramNames.size(); ++i) {
        if (i < expected.paramNames.size()) {
            ASSERT_NE(row.paramNames[i], nullptr) << "parameter " << i;
            EXPECT_STREQ(row.paramNames[i], expected.paramNames[i]);
        } else {
            EXPECT_EQ(row.paramNames[i], nullptr) << "parameter " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FunctionTableRow,
    testing::Values(ExpectedRow{0, "ATDLL_VERSION", nullptr, "", "", 0xABCD, "", {}},
                    ExpectedRow{1,
                                script_name::kMute,
                                export_name::kMute,
                                "MOST streaming",
                                "Mute Tx Streaming",
                                2,
                                "LL",
                                {"mute", "channel"}},
                    ExpectedRow{2,
                                script_name::kVolume,
                                export_name::kVolume,
                                "MOST streaming",
                                "Set the volume of the streamed TX audio data",
                                1,
                                "L",
                                {"volume"}}));

TEST(FunctionTable, EndsWithAnAllZeroRow) {
    Host host;
    EXPECT_TRUE(readRow(host.module().functionTable(), 3).allZero);
}

TEST(FunctionTable, HostFindsExactlyTwoFunctionsAfterTheVersionRow) {
    Host host;
    const TarqFunctionEntry* table = host.module().functionTable();
    const Row version = readRow(table, 0);
    ASSERT_EQ(version.function, 1u);
    ASSERT_EQ(version.paramCount, 0xABCD);

    std::vector<std::string> names;
    for (size_t index = 1; index < 16 && !readRow(table, index).allZero; ++index) {
        names.push_back(readRow(table, index).name.c_str());
    }
    EXPECT_EQ(names, (std::vector<std::string>{script_name::kMute, script_name::kVolume}));
}

}  // namespace
