// The image reads as erased until written, page by page, up to its last byte.
#include "memory_image.h"
#include "test_support.h"

namespace {

TEST_F(image_test, reads_erased_before_anything_is_stored)
{
    // The first byte, the first byte of the second page and the last valid address cover both ends
    // and a page boundary.
    for (std::size_t address : {std::size_t{0}, IMAGE_PAGE_SIZE, IMAGE_SIZE - 1})
        EXPECT_EQ(image_byte(image, address), ERASED_BYTE);
}

TEST_F(image_test, storing_erases_the_rest_of_each_page_it_touches)
{
    const unsigned char data[] = {1, 2, 3, 4};
    // The four bytes straddle a boundary: 1 and 2 end page 0, 3 and 4 begin page 1, so one call
    // must prepare two pages.
    store_bytes(image, IMAGE_PAGE_SIZE - 2, data, sizeof data);
    EXPECT_TRUE(page_holds_data(image, 0));
    EXPECT_TRUE(page_holds_data(image, 1));
    EXPECT_FALSE(page_holds_data(image, 2));
    EXPECT_EQ(image_byte(image, 0), ERASED_BYTE);
    EXPECT_EQ(image_byte(image, IMAGE_PAGE_SIZE - 3), ERASED_BYTE);
    EXPECT_EQ(image_byte(image, IMAGE_PAGE_SIZE - 2), 1);
    EXPECT_EQ(image_byte(image, IMAGE_PAGE_SIZE + 1), 4);
    EXPECT_EQ(image_byte(image, 2 * IMAGE_PAGE_SIZE - 1), ERASED_BYTE);
}

TEST_F(image_test, later_stores_keep_what_a_page_already_holds)
{
    const unsigned char first[] = {7};
    const unsigned char second[] = {9};
    store_bytes(image, IMAGE_SIZE - 1, first, 1);
    // This address opens the same last page that the first store ended, so erasing the page again
    // here would lose the 7.
    store_bytes(image, IMAGE_SIZE - IMAGE_PAGE_SIZE, second, 1);
    EXPECT_EQ(image_byte(image, IMAGE_SIZE - 1), 7);
    EXPECT_EQ(image_byte(image, IMAGE_SIZE - IMAGE_PAGE_SIZE), 9);
}

TEST_F(image_test, storing_nothing_writes_no_page)
{
    // IMAGE_SIZE is one past the last address, accepted here with a null source because the length
    // is zero.
    store_bytes(image, IMAGE_SIZE, nullptr, 0);
    for (std::size_t page = 0; page < IMAGE_PAGE_COUNT; ++page)
        ASSERT_FALSE(page_holds_data(image, page));
}

}  // namespace
