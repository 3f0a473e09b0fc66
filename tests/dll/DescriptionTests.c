/*
 * Checks the static description that GetInfo returns: first the record's own fields, then the 13
 * parameter descriptors against a table of expected values, and last the rows a host would read.
 * Each stage relies on the pointers the one before it found, so a missing record or table ends the
 * run early. Nothing here creates a machine.
 */
#include "HostTests.h"

#include <stdio.h>
#include <string.h>

#include "Checks.h"

// Holds only what differs between rows; CheckRow has the shared values written in.
typedef struct ExpectedRow {
    const char* name;
    const char* description;
    int32_t maximum;
    int32_t defaultValue;
} ExpectedRow;

// The parameter table in its numbering order; every row has minimum 0, type 2,
// no-value 255 and flags 2. The first six are published.
static const ExpectedRow Rows[ParameterRows] = {
    {"MasterGain", "Master Gain", 128, 64},
    {"Bypass", "Bypass", 2, 0},
    {"Attack", "Attack", 128, 64},
    {"Sustain", "Sustain", 128, 64},
    {"Atck.Shape", "Attack Shape", 128, 64},
    {"Sus.Shape", "Sustain Shape", 128, 64},
    {"EnvFollower", "Use Hilbert Transformer", 1, 1},
    {"A HP", "Attack HP", 128, 115},
    {"TC1a", "TC1a", 128, 73},
    {"TC1r", "TC1r", 128, 57},
    {"Ra", "Ra", 128, 85},
    {"Rr", "Rr", 128, 110},
    {"Delay", "Delay", 128, 36},
};

static void CheckRecord(const MachineInfoRecord* info)
{
    CHECK_INT(info->machineType, 2, "machine type");
    CHECK_INT(info->interfaceVersion, 15, "interface version");
    CHECK_INT(info->flags, 16, "flags");
    CHECK_INT(info->minTracks, 0, "minimum track count");
    CHECK_INT(info->maxTracks, 0, "maximum track count");
    CHECK_INT(info->globalParameterCount, 6, "global parameter count");
    CHECK_INT(info->trackParameterCount, 0, "track parameter count");
    CHECK(info->parameters != NULL, "the parameter table is there");
    CHECK_INT(info->attributeCount, 0, "attribute count");
    CHECK_POINTER(info->attributes, NULL, "attribute table");
    CHECK_TEXT(info->name, "Quenvar", "name");
    CHECK_TEXT(info->shortName, "transient", "short name");
    // Only presence is checked here, so the author text can change without breaking the test.
    CHECK(info->author != NULL && info->author[0] != '\0', "the author is named");
    CHECK_TEXT(info->commandText, "About Quenvar...", "command text");
}

static void CheckRow(const ParameterDescriptor* p, int index)
{
    char what[64];
    const ExpectedRow* row = &Rows[index];
    // A null descriptor is counted as one failure, and the return keeps the field checks from
    // reading through it.
    if (!CHECK(p != NULL, "descriptor %d is there", index)) return;
// Formats the label into what and yields that buffer through the comma operator. Each use
// overwrites the last one, which works because a check prints its message before the next begins.
#define FIELD(label) (snprintf(what, sizeof what, "descriptor %d (%s) %s", index, row->name, label), what)
    CHECK_INT(p->type, 2, FIELD("type"));
    CHECK_TEXT(p->name, row->name, FIELD("name"));
    CHECK_TEXT(p->description, row->description, FIELD("description"));
    CHECK_INT(p->minimum, 0, FIELD("minimum"));
    CHECK_INT(p->maximum, row->maximum, FIELD("maximum"));
    CHECK_INT(p->noValue, NoNewValue, FIELD("no-value"));
    CHECK_INT(p->flags, 2, FIELD("flags"));
    CHECK_INT(p->defaultValue, row->defaultValue, FIELD("default"));
#undef FIELD
}

void RunDescriptionTests(void)
{
    BeginGroup("GetInfo: the machine description");
    const MachineInfoRecord* info = GetInfo();
    if (CHECK(info != NULL, "GetInfo returns a record")) {
        // Both calls must return the same address, so a host may keep the pointer instead of a
        // copy.
        CHECK_POINTER(GetInfo(), info, "a second GetInfo call");
        CheckRecord(info);
    }
    EndGroup();

    // Placed after EndGroup, so the first group's tally is printed even when the later groups
    // cannot run.
    if (info == NULL || info->parameters == NULL) return;

    BeginGroup("GetInfo: all 13 parameter descriptors");
    // Reads all 13 entries although the record's count says 6: the table goes on past the
    // published rows.
    for (int i = 0; i < ParameterRows; ++i) CheckRow(info->parameters[i], i);
    // Compares each pair once, 13 * 12 / 2 = 78 checks. A repeated pointer is reported by both of
    // its indices.
    for (int i = 0; i < ParameterRows; ++i) {
        for (int j = i + 1; j < ParameterRows; ++j) {
            CHECK(info->parameters[i] != info->parameters[j], "descriptors %d and %d are distinct rows", i, j);
        }
    }
    EndGroup();

    // A host takes as many rows as the global parameter count says and no more.
    BeginGroup("GetInfo: the published rows");
    const int published = info->globalParameterCount;
    CHECK_INT(published, 6, "rows read by the global parameter count");
    // The second bound keeps a wrong count from reading past the end of Rows; the count itself has
    // already been checked above.
    for (int i = 0; i < published && i < ParameterRows; ++i) {
        const ParameterDescriptor* p = info->parameters[i];
        CHECK(p != NULL && p->name != NULL && strcmp(p->name, Rows[i].name) == 0, "published row %d is \"%s\"", i,
              Rows[i].name);
    }
    EndGroup();
}
