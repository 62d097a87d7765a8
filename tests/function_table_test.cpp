// The script function table behind the exported pointer tarqDllTableAsync, and the
// module-definition file that names the DLL's exports. The 32-bit build reads the table as
// the host does, as raw bytes at the fixed offsets of 126-byte rows; the native build reads
// the same rows through the record's fields. The rows of the two control functions are held
// here as the host expects them; every function of the list of script functions must have its
// row, its export and its line in the module-definition file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/standin.h"
#include "interfaces/tarq_function_list.h"
#include "module_definition.h"

namespace {

using standin::Host;
namespace export_name = standin::export_name;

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
// The fields leave no gaps: 50 name bytes, three 4-byte addresses, a 4-byte count, two 10-byte
// fields and ten 4-byte name addresses make 50 + 12 + 4 + 20 + 40 = 126.
constexpr size_t kRowSize = 126;

uint32_t wordAt(const uint8_t* row, size_t offset) {
    const uint8_t* p = row + offset;
    // Built byte by byte, low byte first, because offsets such as 50 are not multiples of four. CD
    // AB 00 00 gives 0xABCD. The top byte is widened to unsigned before its shift, since 0x80 or
    // more shifted by 24 does not fit a signed int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

const char* textAt(const uint8_t* row, size_t offset) {
    return reinterpret_cast<const char*>(static_cast<uintptr_t>(wordAt(row, offset)));
}

Row readRow(const TarqFunctionEntry* table, size_t index) {
    // Steps by the host's fixed row size rather than the record's sizeof, so a record of another
    // size shows up as wrong fields.
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(table) + index * kRowSize;
    Row row;
    row.name.assign(reinterpret_cast<const char*>(raw), 50);
    row.function = wordAt(raw, 50);
    row.category = textAt(raw, 54);
    row.hint = textAt(raw, 58);
    row.paramCount = static_cast<int32_t>(wordAt(raw, 62));
    row.paramTypes.assign(reinterpret_cast<const char*>(raw + 66), 10);
    row.paramFlags.assign(reinterpret_cast<const char*>(raw + 76), 10);
    // The last name, i = 9, starts at 86 + 36 = 122 and ends with the row's last byte, 125.
    for (size_t i = 0; i < 10; ++i) row.paramNames.push_back(textAt(raw, 86 + 4 * i));
    row.allZero = std::all_of(raw, raw + kRowSize, [](uint8_t byte) { return byte == 0; });
    return row;
}
#else
Row readRow(const TarqFunctionEntry* table, size_t index) {
    const TarqFunctionEntry& entry = table[index];
    Row row;
    // The explicit length keeps the zero bytes that a plain C-string assignment would drop.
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
    // For example, "LL" at width 10 becomes two letters and eight zero bytes. A text longer than
    // the width would be cut.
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

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ExpectedRow; it names the row in a failure message.
void PrintTo(const ExpectedRow& row, std::ostream* os) {
    *os << "row " << row.index << " " << row.name;
}

class FunctionTableRow : public testing::TestWithParam<ExpectedRow> {};

// Checks the row at `expected.index` of the table of `host`'s module field by field.
void expectRow(Host& host, const ExpectedRow& expected) {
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

TEST_P(FunctionTableRow, HoldsTheHostsFields) {
    Host host;
    expectRow(host, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FunctionTableRow,
    testing::Values(ExpectedRow{0, "ATDLL_VERSION", nullptr, "", "", 0xABCD, "", {}},
                    ExpectedRow{1,
                                "OrvaneRx2TxMute",
                                "OrvaneRx2TxMute",
                                "MOST streaming",
                                "Mute Tx Streaming",
                                2,
                                "LL",
                                {"mute", "channel"}},
                    ExpectedRow{2,
                                "OrvaneRx2TxSetVolume",
                                "Orvanerx2TxSetVolume",
                                "MOST streaming",
                                "Set the volume of the streamed TX audio data",
                                1,
                                "L",
                                {"volume"}}));

// The row the table must hold for the listed function at `index` of the list.
ExpectedRow listedRow(size_t index) {
    const TarqScriptFunction& function = kTarqScriptFunctions[index];
    const std::string types = function.paramTypes;
    return ExpectedRow{
        index + 1,
        function.name,
        function.exportName,
        kTarqScriptCategory,
        function.hint,
        static_cast<int32_t>(types.size()),
        function.paramTypes,
        std::vector<const char*>(function.paramNames, function.paramNames + types.size())};
}

TEST(FunctionTable, HoldsARowForEveryListedFunctionInTheListsOrder) {
    Host host;
    for (size_t index = 0; index < kTarqScriptFunctionCount; ++index) {
        SCOPED_TRACE(kTarqScriptFunctions[index].name);
        expectRow(host, listedRow(index));
    }
}

TEST(FunctionTable, EndsWithAnAllZeroRowAfterTheListedFunctions) {
    Host host;
    EXPECT_TRUE(readRow(host.module().functionTable(), 1 + kTarqScriptFunctionCount).allZero);
}

TEST(FunctionTable, HostFindsExactlyTheListedFunctionsAfterTheVersionRow) {
    Host host;
    const TarqFunctionEntry* table = host.module().functionTable();
    const Row version = readRow(table, 0);
    ASSERT_EQ(version.function, 1u);
    ASSERT_EQ(version.paramCount, 0xABCD);

    std::vector<std::string> names;
    for (size_t index = 1; index < 16 && !readRow(table, index).allZero; ++index) {
        names.push_back(readRow(table, index).name.c_str());
    }
    std::vector<std::string> listed;
    for (const TarqScriptFunction& function : kTarqScriptFunctions) listed.push_back(function.name);
    EXPECT_EQ(names, listed);

    // The stand-in finds each of them where the table has it.
    const standin::ScriptFunctions& found = host.module().scriptFunctions();
    for (size_t index = 0; index < kTarqScriptFunctionCount; ++index) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(found.addresses[index]),
                  readRow(table, 1 + index).function)
            << kTarqScriptFunctions[index].name;
    }
}

// The exports the module-definition file names, in its order, DATA marking a data symbol:
// the words of the lines after EXPORTS, up to the next section.
std::vector<std::string> definedExports(const std::string& definition) {
    std::vector<std::string> exports;
    std::istringstream lines(definition);
    bool inExports = false;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first;
        if (!(words >> first) || first[0] == ';') continue;
        if (first == "EXPORTS" || first == "LIBRARY" || first == "NAME") {
            inExports = first == "EXPORTS";
            continue;
        }
        if (!inExports) continue;
        std::string entry = first;
        for (std::string word; words >> word;) entry += " " + word;
        exports.push_back(entry);
    }
    return exports;
}

TEST(ModuleDefinition, NamesTheEntryPointsAndEveryListedFunction) {
    std::vector<std::string> expected{export_name::kRegisterOrv, export_name::kRegisterAt};
    for (const TarqScriptFunction& function : kTarqScriptFunctions) {
        expected.push_back(function.exportName);
    }
    expected.push_back(std::string(export_name::kFunctionTable) + " DATA");
    std::vector<std::string> defined = definedExports(kModuleDefinition);
    std::sort(defined.begin(), defined.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(defined, expected) << "module/OrvaneRx2Tx.def";
}

}  // namespace
