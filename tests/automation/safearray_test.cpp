/*
 * Tests the SAFEARRAY functions: bounds, element types, data access, locking, descriptors over
 * foreign memory, size overflow and copying. The lock and descriptor tests pin down the behaviour
 * that BorrowedImageArray builds on, namely that a locked array cannot be destroyed and that
 * destroying a descriptor leaves the pixels alone. Arrays are released by the tests themselves or
 * through ArrayDeleter.
 */
#include "automation/automation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Lets unique_ptr destroy the array even when a failed ASSERT leaves the test early.
struct ArrayDeleter {
    void operator()(SAFEARRAY* psa) const { SafeArrayDestroy(psa); }
};

TEST(SafeArray, BoundsAreNumberedAsPassedToCreate)
{
    // Each entry is an element count and a lower bound, so {7, 3} runs from 3 to 9 and {5, -2}
    // from -2 to 2.
    SAFEARRAYBOUND bounds[3] = {{4, 0}, {7, 3}, {5, -2}};
    SAFEARRAY* psa = SafeArrayCreate(VT_UI1, 3, bounds);
    ASSERT_NE(psa, nullptr);
    EXPECT_EQ(SafeArrayGetDim(psa), 3u);
    const LONG expectedLower[3] = {0, 3, -2};
    const LONG expectedUpper[3] = {3, 9, 2};
    for (UINT d = 1; d <= 3; ++d) {
        // 99 is none of the expected bounds, so an output that was never written shows up.
        LONG lower = 99;
        LONG upper = 99;
        ASSERT_EQ(SafeArrayGetLBound(psa, d, &lower), S_OK);
        ASSERT_EQ(SafeArrayGetUBound(psa, d, &upper), S_OK);
        EXPECT_EQ(lower, expectedLower[d - 1]) << d;
        EXPECT_EQ(upper, expectedUpper[d - 1]) << d;
    }
    // Windows' descriptor keeps the dimensions reversed.
    EXPECT_EQ(psa->rgsabound[0].cElements, 5u);
    // The first bound passed to SafeArrayCreate is stored last.
    EXPECT_EQ(psa->rgsabound[2].cElements, 4u);
    LONG unused = 0;
    // Dimensions are numbered from 1, so for three of them both 0 and 4 are out of range.
    EXPECT_EQ(SafeArrayGetLBound(psa, 0, &unused), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(psa, 4, &unused), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &unused), E_INVALIDARG);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, ElementSizesAndTypes)
{
    struct Case {
        VARTYPE vt;
        UINT size;
    };
    // The sizes of BSTR and VARIANT depend on the pointer width, hence sizeof instead of numbers.
    for (const Case c : {Case{VT_UI1, 1}, Case{VT_I2, 2}, Case{VT_I4, 4}, Case{VT_R8, 8},
                         Case{VT_BSTR, sizeof(BSTR)}, Case{VT_VARIANT, sizeof(VARIANT)}}) {
        std::unique_ptr<SAFEARRAY, ArrayDeleter> psa(SafeArrayCreateVector(c.vt, 0, 3));
        ASSERT_NE(psa, nullptr) << c.vt;
        EXPECT_EQ(SafeArrayGetElemsize(psa.get()), c.size) << c.vt;
        VARTYPE vt = VT_EMPTY;
        ASSERT_EQ(SafeArrayGetVartype(psa.get(), &vt), S_OK);
        EXPECT_EQ(vt, c.vt);
    }
    // Refused because of the element type in the first call and the missing dimensions in the
    // second; the bound itself is valid.
    SAFEARRAYBOUND bound{1, 0};
    EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, &bound), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_UI1, 0, &bound), nullptr);
}

TEST(SafeArray, DataStartsZeroAndIsContiguous)
{
    SAFEARRAYBOUND bounds[2] = {{3, 0}, {2, 0}};
    std::unique_ptr<SAFEARRAY, ArrayDeleter> psa(SafeArrayCreate(VT_I4, 2, bounds));
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa.get(), &data), S_OK);
    auto* values = static_cast<LONG*>(data);
    // 3 times 2 elements lie in one block, so index 5 is the last.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(values[i], 0);
    values[5] = 42;
    EXPECT_EQ(SafeArrayUnaccessData(psa.get()), S_OK);
    // Read through pvData to show that SafeArrayAccessData returned the array's own storage and
    // not a copy.
    EXPECT_EQ(static_cast<LONG*>(psa->pvData)[5], 42);
}

TEST(SafeArray, DestroyIsRefusedWhileLocked)
{
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 8);
    // Locks are counted: this makes one and SafeArrayAccessData a second. After
    // SafeArrayUnaccessData one remains, so destroying is still refused until SafeArrayUnlock
    // brings the count to 0.
    ASSERT_EQ(SafeArrayLock(psa), S_OK);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnlock(psa), S_OK);
    // An unlock too many is reported and leaves the count intact, as the successful destroy that
    // follows shows.
    EXPECT_EQ(SafeArrayUnlock(psa), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArray, DescriptorOverCallerStorageLeavesTheStorageAlone)
{
    BYTE pixels[4 * 3 * 2] = {};
    pixels[5] = 7;
    SAFEARRAY* psa = nullptr;
    ASSERT_EQ(SafeArrayAllocDescriptorEx(VT_UI1, 3, &psa), S_OK);
    EXPECT_EQ(psa->pvData, nullptr);
    EXPECT_EQ(SafeArrayGetElemsize(psa), 1u);
    VARTYPE vt = VT_EMPTY;
    ASSERT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
    EXPECT_EQ(vt, VT_UI1);
    // Written straight into the descriptor, so in stored order: 2 rows, 3 columns, 4 channels.
    psa->rgsabound[0] = {2, 0};
    psa->rgsabound[1] = {3, 0};
    psa->rgsabound[2] = {4, 0};
    psa->pvData = pixels;
    // Dimension 1 is the last stored entry, the 4 channels, so its upper bound is 3.
    LONG upper = 0;
    ASSERT_EQ(SafeArrayGetUBound(psa, 1, &upper), S_OK);
    EXPECT_EQ(upper, 3);
    ASSERT_EQ(SafeArrayLock(psa), S_OK);
    EXPECT_EQ(SafeArrayDestroyDescriptor(psa), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnlock(psa), S_OK);
    // Freeing the stack storage here would be caught by the sanitizer build.
    EXPECT_EQ(SafeArrayDestroyDescriptor(psa), S_OK);
    EXPECT_EQ(pixels[5], 7);

    // psa still holds the address of the destroyed descriptor here; a failed call must overwrite
    // it with null.
    EXPECT_EQ(SafeArrayAllocDescriptorEx(VT_EMPTY, 1, &psa), E_INVALIDARG);
    EXPECT_EQ(psa, nullptr);
    EXPECT_EQ(SafeArrayAllocDescriptorEx(VT_UI1, 0, &psa), E_INVALIDARG);
    EXPECT_EQ(SafeArrayAllocDescriptorEx(VT_UI1, 1, nullptr), E_POINTER);
}

TEST(SafeArray, OverflowingSizesAreRefused)
{
    // The product is close to 2^96 elements, beyond even a 64-bit size, so the multiplication
    // itself has to be checked.
    SAFEARRAYBOUND huge[3] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_R8, 3, huge), nullptr);
}

TEST(SafeArray, CopyIsDeepForStringsAndVariants)
{
    std::unique_ptr<SAFEARRAY, ArrayDeleter> strings(SafeArrayCreateVector(VT_BSTR, 1, 2));
    auto* items = static_cast<BSTR*>(strings->pvData);
    // The array owns the string from here on and frees it when destroyed. The second element stays
    // null to test that a null string is copied as null.
    items[0] = SysAllocString(u"first");
    SAFEARRAY* raw = nullptr;
    ASSERT_EQ(SafeArrayCopy(strings.get(), &raw), S_OK);
    std::unique_ptr<SAFEARRAY, ArrayDeleter> copy(raw);
    auto* copied = static_cast<BSTR*>(copy->pvData);
    // Sharing one pointer would free the string twice, once with each array.
    ASSERT_NE(copied[0], items[0]);
    EXPECT_EQ(std::u16string(copied[0]), u"first");
    EXPECT_EQ(copied[1], nullptr);
    // The vector was created with lower bound 1, which the copy has to keep.
    LONG lower = 0;
    SafeArrayGetLBound(copy.get(), 1, &lower);
    EXPECT_EQ(lower, 1);

    std::unique_ptr<SAFEARRAY, ArrayDeleter> variants(SafeArrayCreateVector(VT_VARIANT, 0, 1));
    auto* v = static_cast<VARIANT*>(variants->pvData);
    // A string inside a VARIANT needs the same deep copy, one level further down.
    v[0].vt = VT_BSTR;
    v[0].bstrVal = SysAllocString(u"inner");
    ASSERT_EQ(SafeArrayCopy(variants.get(), &raw), S_OK);
    std::unique_ptr<SAFEARRAY, ArrayDeleter> variantCopy(raw);
    auto* cv = static_cast<VARIANT*>(variantCopy->pvData);
    EXPECT_EQ(cv[0].vt, VT_BSTR);
    EXPECT_NE(cv[0].bstrVal, v[0].bstrVal);
    EXPECT_EQ(std::u16string(cv[0].bstrVal), u"inner");

    // A null source counts as success and gives a null copy.
    ASSERT_EQ(SafeArrayCopy(nullptr, &raw), S_OK);
    EXPECT_EQ(raw, nullptr);
}

} // namespace
