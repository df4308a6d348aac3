// Prefaulted buffers: every page of the range is mapped afterwards, and what it held stays.
#include "base/prefault.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace {

// Owns one private anonymous mapping and unmaps it at the end. Its pages take no memory until they
// are touched, which lets a test count what the prefaulting brought in.
class FreshMapping {
public:
    explicit FreshMapping(std::size_t bytes) : bytes_(bytes)
    {
        void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = mapped == MAP_FAILED ? nullptr : static_cast<unsigned char*>(mapped);
    }
    ~FreshMapping()
    {
        if (base_)
            munmap(base_, bytes_);
    }
    unsigned char* base() const { return base_; }

    // How many of the pages from base on are in memory.
    std::size_t ResidentPages(std::size_t pages) const
    {
        std::vector<unsigned char> resident(pages);
        // The call wants a page-aligned address, which a mapping's base is, and fills one byte per
        // page. A failure counts as no pages.
        if (mincore(base_, pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), resident.data()) != 0)
            return 0;
        std::size_t count = 0;
        // Only the lowest bit of each byte says whether the page is resident.
        for (unsigned char page : resident)
            count += page & 1;
        return count;
    }

private:
    unsigned char* base_ = nullptr;
    std::size_t bytes_;
};

TEST(Prefault, MapsEveryPageOfALargeRangeAndKeepsItsBytes)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Three pages more than the threshold, so the range below, shortened by almost a page, is
    // still above it.
    const std::size_t pages = orvik::kPrefaultFromBytes / page + 3;
    FreshMapping mapping(pages * page);
    ASSERT_NE(mapping.base(), nullptr);
    // A range that starts and ends inside pages; every fourth page written before.
    unsigned char* data = mapping.base() + 100;
    // Starting 100 bytes in, the range ends 105 bytes into the last page and so touches every page
    // of the mapping.
    const std::size_t bytes = (pages - 1) * page + 5;
    // Setting the lowest bit keeps the mark from being zero, the value of an untouched byte.
    const auto mark = [](std::size_t p) { return static_cast<unsigned char>(p | 1); };
    for (std::size_t p = 0; p < pages; p += 4)
        mapping.base()[p * page + 200] = mark(p);
    // Only about a quarter of the pages were written, so a full count later must come from the
    // call.
    ASSERT_LT(mapping.ResidentPages(pages), pages / 2);

    orvik::PrefaultPages(data, bytes);

    EXPECT_EQ(mapping.ResidentPages(pages), pages);
    for (std::size_t p = 0; p < pages; ++p)
        for (std::size_t offset : {std::size_t{0}, std::size_t{200}, page - 1})
            ASSERT_EQ(mapping.base()[p * page + offset], offset == 200 && p % 4 == 0 ? mark(p) : 0)
                << "page " << p << " byte " << offset;
}

TEST(Prefault, LeavesSmallRangesAlone)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // One page short of the threshold: the call must touch nothing.
    const std::size_t pages = orvik::kPrefaultFromBytes / page - 1;
    FreshMapping mapping(pages * page);
    ASSERT_NE(mapping.base(), nullptr);
    orvik::PrefaultPages(mapping.base(), pages * page);
    EXPECT_EQ(mapping.ResidentPages(pages), 0u);
}

} // namespace
