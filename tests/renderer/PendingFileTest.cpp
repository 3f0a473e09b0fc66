// A pending file appears under its name complete or not at all, written unnamed where the
// filesystem can and as a hidden temporary file where it cannot.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "RendererFixture.h"
#include "renderer/PendingFile.h"

namespace {

void WriteAll(int fd, const std::string& text)
{
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(PendingFile, AppearsOnlyWhenCommittedWhicheverWayItIsWritten)
{
    const struct {
        PendingFile::Kind kind;
        const char* name;
        std::size_t entriesWhileWriting; // beside the earlier file
    } kinds[] = {{PendingFile::Kind::Unnamed, "unnamed", 1}, {PendingFile::Kind::Named, "named", 2}};
    for (const auto& k : kinds) {
        for (const bool earlier : {false, true}) {
            ScratchFolder dir;
            if (earlier) WriteText(dir.Path("out.txt"), "earlier");
            {
                PendingFile file(dir.Path("out.txt"), k.kind);
                WriteAll(file.Descriptor(), "complete");
                EXPECT_EQ(dir.Entries().size(), k.entriesWhileWriting - (earlier ? 0 : 1)) << k.name;
                if (earlier) {
                    EXPECT_EQ(ReadText(dir.Path("out.txt")), "earlier") << k.name;
                }
                file.Commit();
            }
            EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.txt"}) << k.name;
            EXPECT_EQ(ReadText(dir.Path("out.txt")), "complete") << k.name;
        }
        // given up: nothing appears, nothing is left
        ScratchFolder dir;
        WriteText(dir.Path("out.txt"), "earlier");
        {
            PendingFile file(dir.Path("out.txt"), k.kind);
            WriteAll(file.Descriptor(), "half");
        }
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.txt"}) << k.name;
        EXPECT_EQ(ReadText(dir.Path("out.txt")), "earlier") << k.name;
    }
}

} // namespace
