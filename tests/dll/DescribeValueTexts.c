// DescribeValue through slot 14 of Quenvar.dll: every index 0..12 and value 0..255
// against the table worked out in exact decimal arithmetic (tests/data), which the
// native build checks too. Exact halfway values may round to either neighbour; the ones
// where this C runtime took the other neighbour than the table's first are listed.
//
//   quenvar_describe_values <path to Quenvar.dll> <describe_values.txt>

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "Checks.h"
#include "MachineCalls.h"
#include "Startup.h"

// Compares the texts a loaded Quenvar.dll gives for parameter values with a table file, then
// probes inputs outside that table. main fills this pointer through LoadQuenvar before anything
// creates a machine. One machine serves both groups; the edge checks add a second to show what the
// two share. Results land in the counters of Checks.h, which decide the exit code.
static CreateMachineFn CreateMachine;

// Splits a table line "index<TAB>value<TAB>text<TAB>other" in place.
static bool ParseLine(char* line, int* index, int* value, char** text, char** other)
{
    line[strcspn(line, "\r\n")] = '\0';
    // The fourth field starts as an empty string, not null, so callers can read other[0] when a
    // line has only three fields.
    char* fields[4] = {NULL, NULL, NULL, ""};
    int n = 0;
    char* at = line;
    while (n < 4) {
        fields[n++] = at;
        char* tab = strchr(at, '\t');
        if (tab == NULL) break;
        *tab = '\0';
        at = tab + 1;
    }
    // Blank or short lines are rejected here and skipped by the caller; the row count at the end
    // shows if too many were lost.
    if (n < 3) return false;
    *index = atoi(fields[0]);
    *value = atoi(fields[1]);
    *text = fields[2];
    *other = fields[3];
    return true;
}

static void CheckTable(void* machine, const char* tablePath)
{
    BeginGroup("Every index and byte value against the table");
    FILE* table = fopen(tablePath, "r");
    CHECK(table != NULL, "open %s", tablePath);
    if (table == NULL) {
        EndGroup();
        return;
    }
    char line[256];
    int rows = 0, halfway = 0, otherNeighbour = 0;
    while (fgets(line, sizeof line, table) != NULL) {
        int index, value;
        char *text, *other;
        if (!ParseLine(line, &index, &value, &text, &other)) continue;
        ++rows;
        // The text may sit in a buffer that the next call overwrites, so it is used up within this
        // pass of the loop.
        const char* got = CallDescribeValue(machine, index, value);
        // Fewer than 16 characters leaves room for the terminator in a 16-byte buffer.
        if (!CHECK(got != NULL && strlen(got) < 16, "index %d value %d gives a text inside the buffer", index, value))
            continue;
        if (other[0] != '\0') ++halfway;
        // The second neighbour is accepted and listed, and it skips the comparison with the
        // table's first text.
        if (other[0] != '\0' && strcmp(got, other) == 0) {
            ++otherNeighbour;
            printf("   halfway, other neighbour: index %d value %d: \"%s\" (table: \"%s\")\n", index, value, got, text);
            continue;
        }
        CHECK(strcmp(got, text) == 0, "index %d value %d: got \"%s\", expected \"%s\"%s%s%s", index, value, got, text,
              other[0] ? " or \"" : "", other, other[0] ? "\"" : "");
    }
    fclose(table);
    // 13 indices times 256 values make 3328 rows; a truncated table fails here even if each row it
    // has matches.
    CHECK_INT(rows, 13 * 256, "table rows");
    printf("   %d exact halfway values, %d of them rounded to the other neighbour\n", halfway, otherNeighbour);
    EndGroup();
}

static void CheckEdges(void* machine)
{
    BeginGroup("Unknown indices, the shared buffer, extreme values");
    CHECK(CallDescribeValue(machine, 13, 0) == NULL, "index 13 gives null");
    CHECK(CallDescribeValue(machine, -1, 0) == NULL, "index -1 gives null");
    CHECK(CallDescribeValue(machine, INT_MIN, 0) == NULL, "index INT_MIN gives null");

    void* other = CreateMachine();
    // The order matters: a is fetched first, and the second machine's call then replaces its
    // content with "6", the text for index 2 and value 70.
    const char* a = CallDescribeValue(machine, 0, 62);
    const char* b = CallDescribeValue(other, 2, 70);
    CHECK_POINTER(a, b, "two machines share one text buffer");
    CHECK_TEXT(a, "6", "the first text was overwritten");
    const char* off = CallDescribeValue(machine, 1, 255);
    CHECK_TEXT(off, "Off", "bypass 255");
    CHECK_POINTER(CallDescribeValue(other, 1, 0), off, "the fixed text comes back at its own address");
    CHECK(off != a, "fixed texts are not copied into the buffer");
    CallDestroy(other, 1);

    // Both ends of the int range, points 64 inside them, and -1 and 256 just outside a byte.
    const int values[] = {INT_MIN, INT_MIN + 64, -1000000, -1, 256, 1000000, INT_MAX - 64, INT_MAX};
    for (int index = 0; index < 13; ++index) {
        for (size_t k = 0; k < sizeof values / sizeof values[0]; ++k) {
            const char* text = CallDescribeValue(machine, index, values[k]);
            CHECK(text != NULL && strlen(text) < 16, "index %d value %d stays inside the buffer", index, values[k]);
        }
    }
    // The number takes 11 characters and " (So" 4 more; these 15 and the terminator fill 16 bytes.
    CHECK_TEXT(CallDescribeValue(machine, 4, INT_MIN), "-2147483648 (So", "a text too long is cut short");
    // 4 * 2147483647 + 1 is 8589934589, which is 3 short of twice 2^32 and so reads as -3 in 32
    // bits.
    CHECK_TEXT(CallDescribeValue(machine, 12, INT_MAX), "-3", "4 v + 1 wraps as a 32-bit integer");
    EndGroup();
}

int main(int argc, char** argv)
{
    // Exit code 2 means wrong usage; 1 means a failed load, a failed check or no checks at all.
    if (argc != 3) {
        fprintf(stderr, "usage: %s <Quenvar.dll> <describe_values.txt>\n", argv[0]);
        return 2;
    }
    HMODULE library = LoadQuenvar(argv[1], &CreateMachine);
    if (library == NULL) return 1;
    void* machine = CreateMachine();
    CheckTable(machine, argv[2]);
    CheckEdges(machine);
    // The machine goes before the library is unloaded, because its destructor runs code inside the
    // DLL.
    CallDestroy(machine, 1);
    FreeLibrary(library);
    return FinishChecks();
}
